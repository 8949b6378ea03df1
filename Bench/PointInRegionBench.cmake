# The point-in-region benchmark runs beside GEOS (prepared geometry, C API)
# on the same polygons and points; without GEOS it is not built.
find_package(GEOS CONFIG QUIET)
if(NOT GEOS_FOUND)
  message(STATUS "GEOS not found: PointInRegionBench is not built")
  return()
endif()
add_executable(PointInRegionBench ${QL_BENCH_SOURCE})
target_link_libraries(PointInRegionBench PRIVATE Algorithm benchmark::benchmark GEOS::geos_c)
