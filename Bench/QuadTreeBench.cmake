# The quad-tree benchmark runs beside SQLite's R*Tree module on the same
# rectangles and windows; without SQLite it is not built.
find_package(SQLite3 QUIET)
if(NOT SQLite3_FOUND)
  message(STATUS "SQLite3 not found: QuadTreeBench is not built")
  return()
endif()
add_executable(QuadTreeBench ${QL_BENCH_SOURCE})
target_link_libraries(QuadTreeBench PRIVATE Algorithm benchmark::benchmark SQLite::SQLite3)
