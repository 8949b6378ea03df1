add_executable(${QL_BENCH_NAME} ${QL_BENCH_SOURCE})
target_link_libraries(${QL_BENCH_NAME} PRIVATE Algorithm benchmark::benchmark)
