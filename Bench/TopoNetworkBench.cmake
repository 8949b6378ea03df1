# Network building into the temporary workspace and the file database
# beside GEOS finding the same nodes and beside the providers' own writes;
# without GEOS or the providers' objects it is not built.
find_package(GEOS CONFIG QUIET)
if(NOT GEOS_FOUND OR NOT TARGET WdbEngineObjects OR NOT TARGET KdbPlusEngineObjects OR NOT TARGET Topology)
  message(STATUS "GEOS or a provider's objects missing: TopoNetworkBench is not built")
  return()
endif()
add_executable(TopoNetworkBench ${QL_BENCH_SOURCE})
target_link_libraries(TopoNetworkBench PRIVATE Topology WdbEngineObjects KdbPlusEngineObjects benchmark::benchmark
                                               GEOS::geos_c)
