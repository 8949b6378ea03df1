# The point-list curves (cardinal curve, curve, B-spline) of 10^2 to 10^5
# control points; no public library draws these curves the same way, so the
# programme has no anchor.
add_executable(${QL_BENCH_NAME} ${QL_BENCH_SOURCE})
target_link_libraries(${QL_BENCH_NAME} PRIVATE Geometry benchmark::benchmark)
