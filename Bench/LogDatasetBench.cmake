# Log records through the log into a temporary-workspace dataset beside one
# prepared SQLite INSERT per record in autocommit; without SQLite or the
# provider's objects it is not built.
find_package(SQLite3 QUIET)
if(NOT SQLite3_FOUND OR NOT TARGET WdbEngineObjects)
  message(STATUS "SQLite3 or the temporary workspace missing: LogDatasetBench is not built")
  return()
endif()
add_executable(LogDatasetBench ${QL_BENCH_SOURCE})
target_link_libraries(LogDatasetBench PRIVATE WdbEngineObjects benchmark::benchmark SQLite::SQLite3)
