# The database R-tree beside SQLite's R*Tree module on the same boxes and
# windows; its leaves are kept by the tests' map-backed memory dataset, so it
# is built only with the tests and SQLite.
find_package(SQLite3 QUIET)
if(NOT SQLite3_FOUND OR NOT TARGET EngineMemory)
  message(STATUS "SQLite3 or the memory engine missing: DBRTreeBench is not built")
  return()
endif()
add_executable(DBRTreeBench ${QL_BENCH_SOURCE})
target_link_libraries(DBRTreeBench PRIVATE EngineMemory benchmark::benchmark SQLite::SQLite3)
target_include_directories(DBRTreeBench PRIVATE ${PROJECT_SOURCE_DIR}/Tests/Engine/Vector)
