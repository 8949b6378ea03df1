# Resample of lines and the measure queries of routes beside GEOS (C API) on
# the same lines; without GEOS it is not built.
find_package(GEOS CONFIG QUIET)
if(NOT GEOS_FOUND)
  message(STATUS "GEOS not found: GeoResampleBench is not built")
  return()
endif()
add_executable(GeoResampleBench ${QL_BENCH_SOURCE})
target_link_libraries(GeoResampleBench PRIVATE Geometry benchmark::benchmark GEOS::geos_c)
