# Node identification beside the same ends grouped through GEOS's STR tree;
# without GEOS or the temporary workspace's objects it is not built.
find_package(GEOS CONFIG QUIET)
if(NOT GEOS_FOUND OR NOT TARGET WdbEngineObjects OR NOT TARGET Topology)
  message(STATUS "GEOS or the temporary workspace missing: TopoNodeBench is not built")
  return()
endif()
add_executable(TopoNodeBench ${QL_BENCH_SOURCE})
target_link_libraries(TopoNodeBench PRIVATE Topology WdbEngineObjects benchmark::benchmark GEOS::geos_c)
