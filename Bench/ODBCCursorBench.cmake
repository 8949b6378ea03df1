# The ODBC cursor beside libpq on a throwaway PostgreSQL cluster that the
# test kit's pg-test-cluster starts for the run; without libpq or the ODBC
# library it is not built.
find_package(PostgreSQL QUIET)
if(NOT PostgreSQL_FOUND OR NOT TARGET ODBCEngine)
  message(STATUS "libpq or the ODBC library missing: ODBCCursorBench is not built")
  return()
endif()
add_executable(ODBCCursorBench ${QL_BENCH_SOURCE})
target_link_libraries(ODBCCursorBench PRIVATE ODBCEngine benchmark::benchmark PostgreSQL::PostgreSQL odbc)
target_include_directories(ODBCCursorBench PRIVATE ${PROJECT_SOURCE_DIR}/Tests/ODBCEngine)
target_compile_definitions(ODBCCursorBench PRIVATE
  "QL_PG_TEST_CLUSTER=\"${PROJECT_SOURCE_DIR}/Tests/ODBCEngine/pg-test-cluster\""
  "QL_PG_TEST_NOTE=\"${CMAKE_CURRENT_BINARY_DIR}/ODBCCursorBench-no-note\"")
