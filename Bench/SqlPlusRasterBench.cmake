# The SQL Server provider's raster dataset on a throwaway PostgreSQL cluster
# (the test kit's pg-test-cluster): the block cache over a zip-coded image
# beside libpq fetching the same block rows, and the pyramid beside GDAL's
# average overviews of the same pixels as a tiled GeoTIFF. Without libpq or
# GDAL (or libdeflate, the inflater of both sides) it is not built.
find_package(PostgreSQL QUIET)
find_package(GDAL CONFIG QUIET)
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(SQLPLUS_RASTER_BENCH_DEFLATE QUIET IMPORTED_TARGET libdeflate)
endif()
if(NOT PostgreSQL_FOUND OR NOT GDAL_FOUND OR NOT SQLPLUS_RASTER_BENCH_DEFLATE_FOUND OR NOT TARGET ODBCEngine OR NOT TARGET SqlPlusEngine)
  message(STATUS "libpq, GDAL or the ODBC libraries missing: SqlPlusRasterBench is not built")
  return()
endif()
add_executable(SqlPlusRasterBench ${QL_BENCH_SOURCE})
target_link_libraries(SqlPlusRasterBench PRIVATE ODBCEngine benchmark::benchmark PostgreSQL::PostgreSQL GDAL::GDAL
  PkgConfig::SQLPLUS_RASTER_BENCH_DEFLATE odbc)
add_dependencies(SqlPlusRasterBench SqlPlusEngine)
target_include_directories(SqlPlusRasterBench PRIVATE ${PROJECT_SOURCE_DIR}/Tests/ODBCEngine)
target_compile_definitions(SqlPlusRasterBench PRIVATE
  "QL_PG_TEST_CLUSTER=\"${PROJECT_SOURCE_DIR}/Tests/ODBCEngine/pg-test-cluster\""
  "QL_PG_TEST_NOTE=\"${CMAKE_CURRENT_BINARY_DIR}/SqlPlusRasterBench-no-note\"")
