# The line clean-up operations beside GEOS's STR tree, exact equality and
# repeated-point removal on temporary-workspace datasets; without GEOS or
# the provider's objects it is not built.
find_package(GEOS CONFIG QUIET)
if(NOT GEOS_FOUND OR NOT TARGET WdbEngineObjects OR NOT TARGET Topology)
  message(STATUS "GEOS or the temporary workspace missing: TopoCleanupBench is not built")
  return()
endif()
add_executable(TopoCleanupBench ${QL_BENCH_SOURCE})
target_link_libraries(TopoCleanupBench PRIVATE Topology WdbEngineObjects benchmark::benchmark GEOS::geos_c)
