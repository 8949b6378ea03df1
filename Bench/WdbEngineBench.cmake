# The temporary workspace's recordsets beside plain SQLite prepared
# statements writing and reading the same rows; without SQLite or the
# provider's objects it is not built.
find_package(SQLite3 QUIET)
if(NOT SQLite3_FOUND OR NOT TARGET WdbEngineObjects)
  message(STATUS "SQLite3 or the temporary workspace missing: WdbEngineBench is not built")
  return()
endif()
add_executable(WdbEngineBench ${QL_BENCH_SOURCE})
target_link_libraries(WdbEngineBench PRIVATE WdbEngineObjects benchmark::benchmark SQLite::SQLite3)
