# Rectification beside GDAL (GDALWarp through the GCP transformer, and
# OGR's vector translation with the same control points); without GDAL or
# the file database it is not built.
find_package(GDAL CONFIG QUIET)
if(NOT GDAL_FOUND OR NOT TARGET KdbPlusEngineObjects)
  message(STATUS "GDAL or the file database not found: RectifyBench is not built")
  return()
endif()
add_executable(RectifyBench ${QL_BENCH_SOURCE})
target_link_libraries(RectifyBench PRIVATE Operation KdbPlusEngineObjects benchmark::benchmark GDAL::GDAL)
