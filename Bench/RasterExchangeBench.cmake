# The raster import and export beside GDALTranslate of the same files; without
# GDAL or the file database's objects it is not built.
find_package(GDAL CONFIG QUIET)
if(NOT GDAL_FOUND OR NOT TARGET KdbPlusEngineObjects OR NOT TARGET DataExchange)
  message(STATUS "GDAL, the file database's objects or the exchange library missing: RasterExchangeBench is not built")
  return()
endif()
add_executable(RasterExchangeBench ${QL_BENCH_SOURCE})
target_link_libraries(RasterExchangeBench PRIVATE DataExchange KdbPlusEngineObjects benchmark::benchmark GDAL::GDAL)
