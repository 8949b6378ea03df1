# Pixel, value and scan-line access of the raster base over the memory
# raster, beside GDAL's block cache on a 256-tiled GeoTIFF in its in-memory
# file system; it needs the tests' memory engine and GDAL, and without
# either it is not built.
find_package(GDAL CONFIG QUIET)
if(NOT GDAL_FOUND OR NOT TARGET EngineMemory)
  message(STATUS "GDAL or the memory engine not found: RasterDatasetBench is not built")
  return()
endif()
add_executable(RasterDatasetBench ${QL_BENCH_SOURCE})
target_link_libraries(RasterDatasetBench PRIVATE EngineMemory benchmark::benchmark GDAL::GDAL)
