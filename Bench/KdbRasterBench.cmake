# The file database's raster dataset writing, reading and building pyramid
# tiers of a 4096 × 4096 24-bit image, beside GDAL on tiled GeoTIFFs; without
# GDAL it is not built.
find_package(GDAL CONFIG QUIET)
if(NOT GDAL_FOUND OR NOT TARGET KdbPlusEngineObjects)
  message(STATUS "GDAL or the file database not found: KdbRasterBench is not built")
  return()
endif()
add_executable(KdbRasterBench ${QL_BENCH_SOURCE})
target_link_libraries(KdbRasterBench PRIVATE KdbPlusEngineObjects benchmark::benchmark GDAL::GDAL)
