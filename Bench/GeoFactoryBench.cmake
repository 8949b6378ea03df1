# The geometry factory rebuilding stored geometries beside GEOS reading the
# same geometries as WKB; without GEOS it is not built.
find_package(GEOS CONFIG QUIET)
if(NOT GEOS_FOUND)
  message(STATUS "GEOS not found: GeoFactoryBench is not built")
  return()
endif()
add_executable(GeoFactoryBench ${QL_BENCH_SOURCE})
target_link_libraries(GeoFactoryBench PRIVATE Geometry benchmark::benchmark GEOS::geos_c)
