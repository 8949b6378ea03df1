# The TIN block's triangle search beside a brute-force scan of its triangles.
add_executable(TINBench ${QL_BENCH_SOURCE})
target_link_libraries(TINBench PRIVATE Geometry benchmark::benchmark)
