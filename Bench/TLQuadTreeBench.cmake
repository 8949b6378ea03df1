# The tile quad-tree benchmark runs its conditions in SQLite beside SQLite's
# R*Tree module on the same rectangles and windows; without SQLite it is not
# built.
find_package(SQLite3 QUIET)
if(NOT SQLite3_FOUND)
  message(STATUS "SQLite3 not found: TLQuadTreeBench is not built")
  return()
endif()
add_executable(TLQuadTreeBench ${QL_BENCH_SOURCE})
target_link_libraries(TLQuadTreeBench PRIVATE Engine benchmark::benchmark SQLite::SQLite3)
