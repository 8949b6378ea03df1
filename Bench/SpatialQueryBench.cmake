# The spatial query's public queries beside GEOS's prepared predicates over
# an STR tree on temporary-workspace datasets; without GEOS or the
# provider's objects it is not built.
find_package(GEOS CONFIG QUIET)
if(NOT GEOS_FOUND OR NOT TARGET WdbEngineObjects OR NOT TARGET Operation)
  message(STATUS "GEOS or the temporary workspace missing: SpatialQueryBench is not built")
  return()
endif()
add_executable(SpatialQueryBench ${QL_BENCH_SOURCE})
target_link_libraries(SpatialQueryBench PRIVATE Operation WdbEngineObjects benchmark::benchmark GEOS::geos_c)
