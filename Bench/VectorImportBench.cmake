# The vector import of shapefiles into a new file database beside
# GDALVectorTranslate of the same files into a new GeoPackage, and the
# reader's loop beside a plain OGR loop; without GDAL or the file
# database's objects it is not built.
find_package(GDAL CONFIG QUIET)
if(NOT GDAL_FOUND OR NOT TARGET KdbPlusEngineObjects OR NOT TARGET DataExchange)
  message(STATUS "GDAL, the file database's objects or the exchange library missing: VectorImportBench is not built")
  return()
endif()
add_executable(VectorImportBench ${QL_BENCH_SOURCE})
target_link_libraries(VectorImportBench PRIVATE DataExchange KdbPlusEngineObjects benchmark::benchmark GDAL::GDAL)
