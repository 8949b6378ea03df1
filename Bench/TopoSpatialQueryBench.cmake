# The spatial query's workers beside GEOS's prepared predicates and STR
# tree on temporary-workspace recordsets; without GEOS or the provider's
# objects it is not built.
find_package(GEOS CONFIG QUIET)
if(NOT GEOS_FOUND OR NOT TARGET WdbEngineObjects OR NOT TARGET Topology)
  message(STATUS "GEOS or the temporary workspace missing: TopoSpatialQueryBench is not built")
  return()
endif()
add_executable(TopoSpatialQueryBench ${QL_BENCH_SOURCE})
target_link_libraries(TopoSpatialQueryBench PRIVATE Topology WdbEngineObjects benchmark::benchmark GEOS::geos_c)
