# The BMP, PNG and JPEG parsers beside GDAL's BMP, PNG and JPEG drivers on the
# same files.
find_package(GDAL CONFIG QUIET)
if(NOT GDAL_FOUND)
  message(STATUS "GDAL not found: RasterFileBench is not built")
  return()
endif()
add_executable(RasterFileBench ${QL_BENCH_SOURCE})
target_link_libraries(RasterFileBench PRIVATE FileParser benchmark::benchmark GDAL::GDAL)
