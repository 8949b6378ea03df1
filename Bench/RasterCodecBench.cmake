# The raster-block codecs run beside libjpeg-turbo's own calls and zlib on the
# same pixels; without either library they are not built.
find_package(JPEG QUIET)
find_package(ZLIB QUIET)
if(NOT JPEG_FOUND OR NOT ZLIB_FOUND)
  message(STATUS "libjpeg or zlib not found: RasterCodecBench is not built")
  return()
endif()
add_executable(RasterCodecBench ${QL_BENCH_SOURCE})
target_link_libraries(RasterCodecBench PRIVATE Geometry benchmark::benchmark JPEG::JPEG ZLIB::ZLIB)
