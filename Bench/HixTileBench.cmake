# The image-tile provider reading a 3-tier 8192 × 8192 Hix file beside GDAL
# on tiled GeoTIFFs with overviews and beside plain zlib and libdeflate;
# without GDAL it is not built.
find_package(GDAL CONFIG QUIET)
find_package(ZLIB)
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(HIXBENCH_LIBDEFLATE QUIET IMPORTED_TARGET libdeflate)
endif()
if(NOT GDAL_FOUND OR NOT ZLIB_FOUND OR NOT HIXBENCH_LIBDEFLATE_FOUND OR NOT TARGET HixEngineObjects)
  message(STATUS "GDAL, zlib, libdeflate or the image-tile provider not found: HixTileBench is not built")
  return()
endif()
add_executable(HixTileBench ${QL_BENCH_SOURCE})
target_include_directories(HixTileBench PRIVATE ${PROJECT_SOURCE_DIR}/Tests/HixEngine)
target_link_libraries(HixTileBench PRIVATE HixEngineObjects benchmark::benchmark GDAL::GDAL ZLIB::ZLIB
                                           PkgConfig::HIXBENCH_LIBDEFLATE)
