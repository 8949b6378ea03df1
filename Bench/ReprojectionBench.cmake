# Reprojection beside PROJ's proj_trans_generic on the same points; built
# only where PROJ is found.
find_package(PROJ CONFIG QUIET)
if(TARGET PROJ::proj)
  add_executable(${QL_BENCH_NAME} ${QL_BENCH_SOURCE})
  target_link_libraries(${QL_BENCH_NAME} PRIVATE Project PROJ::proj benchmark::benchmark)
else()
  message(STATUS "PROJ not found: ${QL_BENCH_NAME} is not built")
endif()
