# Reprojection of lines part by part beside PROJ converting the same points;
# built where the coordinate-system library and PROJ are both found.
find_package(PROJ CONFIG QUIET)
if(NOT PROJ_FOUND)
  message(STATUS "PROJ not found: GeoLineProjBench is not built")
  return()
endif()
add_executable(GeoLineProjBench ${QL_BENCH_SOURCE})
target_link_libraries(GeoLineProjBench PRIVATE Geometry Project benchmark::benchmark PROJ::proj)
