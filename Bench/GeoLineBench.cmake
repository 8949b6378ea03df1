# Lines and measured lines stored and read as binary records beside GEOS
# writing and reading the same lines as WKB (C API, 3-D for the measured
# ones); without GEOS it is not built.
find_package(GEOS CONFIG QUIET)
if(NOT GEOS_FOUND)
  message(STATUS "GEOS not found: GeoLineBench is not built")
  return()
endif()
add_executable(GeoLineBench ${QL_BENCH_SOURCE})
target_link_libraries(GeoLineBench PRIVATE Geometry benchmark::benchmark GEOS::geos_c)
