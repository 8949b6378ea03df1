# The database R-tree kept by the temporary workspace (engine type 30)
# beside SQLite's R*Tree module on the same boxes and windows; without
# SQLite or the provider's objects it is not built.
find_package(SQLite3 QUIET)
if(NOT SQLite3_FOUND OR NOT TARGET WdbEngineObjects)
  message(STATUS "SQLite3 or the temporary workspace missing: WdbRTreeBench is not built")
  return()
endif()
add_executable(WdbRTreeBench ${QL_BENCH_SOURCE})
target_link_libraries(WdbRTreeBench PRIVATE WdbEngineObjects benchmark::benchmark SQLite::SQLite3)
