# The file database's R-tree runs beside SQLite's R*Tree module on the same
# boxes and windows; without SQLite or the provider's objects it is not built.
find_package(SQLite3 QUIET)
if(NOT SQLite3_FOUND OR NOT TARGET KdbPlusEngineObjects)
  message(STATUS "SQLite3 or the file database's objects missing: KdbRTreeBench is not built")
  return()
endif()
add_executable(KdbRTreeBench ${QL_BENCH_SOURCE})
target_link_libraries(KdbRTreeBench PRIVATE KdbPlusEngineObjects benchmark::benchmark SQLite::SQLite3)
