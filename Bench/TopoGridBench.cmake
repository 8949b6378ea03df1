# The topology grid beside GEOS's STR tree: bounds registered from a
# temporary-workspace recordset and window tests, and a grid of regions
# finding the region of each piece beside prepared containment of STR tree
# candidates; without GEOS or the provider's objects it is not built.
find_package(GEOS CONFIG QUIET)
if(NOT GEOS_FOUND OR NOT TARGET WdbEngineObjects OR NOT TARGET Topology)
  message(STATUS "GEOS or the temporary workspace missing: TopoGridBench is not built")
  return()
endif()
add_executable(TopoGridBench ${QL_BENCH_SOURCE})
target_link_libraries(TopoGridBench PRIVATE Topology WdbEngineObjects benchmark::benchmark GEOS::geos_c)
