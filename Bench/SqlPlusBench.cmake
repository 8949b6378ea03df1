# The SQL Server provider's R-tree, read and edit recordsets beside libpq (a
# B-tree over the four bounds columns) and OGR's PostgreSQL driver (over
# PostGIS, when the server has it) on a throwaway PostgreSQL cluster that
# the test kit's pg-test-cluster starts for the run; without libpq or GDAL
# it is not built.
find_package(PostgreSQL QUIET)
if(NOT PostgreSQL_FOUND OR NOT TARGET ODBCEngine OR NOT TARGET SqlPlusEngine)
  message(STATUS "libpq or the ODBC libraries missing: SqlPlusBench is not built")
  return()
endif()
find_package(GDAL CONFIG QUIET)
if(NOT GDAL_FOUND)
  message(STATUS "GDAL not found: SqlPlusBench is not built")
  return()
endif()
add_executable(SqlPlusBench ${QL_BENCH_SOURCE})
target_link_libraries(SqlPlusBench PRIVATE ODBCEngine benchmark::benchmark PostgreSQL::PostgreSQL odbc GDAL::GDAL)
add_dependencies(SqlPlusBench SqlPlusEngine WdbEngine)
target_include_directories(SqlPlusBench PRIVATE ${PROJECT_SOURCE_DIR}/Tests/ODBCEngine)
target_compile_definitions(SqlPlusBench PRIVATE
  "QL_PG_TEST_CLUSTER=\"${PROJECT_SOURCE_DIR}/Tests/ODBCEngine/pg-test-cluster\""
  "QL_PG_TEST_NOTE=\"${CMAKE_CURRENT_BINARY_DIR}/SqlPlusBench-no-note\"")
