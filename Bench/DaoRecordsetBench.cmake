# The database layer's recordsets beside SQLite's own prepared statements
# doing the same work; without SQLite or the layer it is not built.
find_package(SQLite3 QUIET)
if(NOT SQLite3_FOUND OR NOT TARGET Dao)
  message(STATUS "SQLite3 or the database layer missing: DaoRecordsetBench is not built")
  return()
endif()
add_executable(DaoRecordsetBench ${QL_BENCH_SOURCE})
target_link_libraries(DaoRecordsetBench PRIVATE Dao benchmark::benchmark SQLite::SQLite3)
