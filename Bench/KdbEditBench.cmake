# Features added, window-queried and scanned through the file database's
# recordset beside a GeoPackage layer written and read through GDAL's OGR;
# without GDAL or the provider's objects it is not built.
find_package(GDAL CONFIG QUIET)
if(NOT GDAL_FOUND OR NOT TARGET KdbPlusEngineObjects)
  message(STATUS "GDAL or the file database's objects missing: KdbEditBench is not built")
  return()
endif()
add_executable(KdbEditBench ${QL_BENCH_SOURCE})
target_link_libraries(KdbEditBench PRIVATE KdbPlusEngineObjects benchmark::benchmark GDAL::GDAL)
