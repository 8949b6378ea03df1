# Pseudo-node merging and smoothing beside GEOSLineMerge on temporary-workspace
# datasets; without GEOS or the provider's objects it is not built.
find_package(GEOS CONFIG QUIET)
if(NOT GEOS_FOUND OR NOT TARGET WdbEngineObjects OR NOT TARGET Topology)
  message(STATUS "GEOS or the temporary workspace missing: TopoChainBench is not built")
  return()
endif()
add_executable(TopoChainBench ${QL_BENCH_SOURCE})
target_link_libraries(TopoChainBench PRIVATE Topology WdbEngineObjects benchmark::benchmark GEOS::geos_c)
