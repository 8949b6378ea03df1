# Topology validation and four-colouring beside GEOS (STRtree joins with
# GEOSIntersection_r and GEOSRelatePattern_r); without GEOS, the temporary
# workspace's objects or the analysis library it is not built.
find_package(GEOS CONFIG QUIET)
if(NOT GEOS_FOUND OR NOT TARGET WdbEngineObjects OR NOT TARGET Operation)
  message(STATUS "GEOS, the temporary workspace or the analysis library missing: TopoProcessBench is not built")
  return()
endif()
add_executable(TopoProcessBench ${QL_BENCH_SOURCE})
target_link_libraries(TopoProcessBench PRIVATE Operation WdbEngineObjects benchmark::benchmark GEOS::geos_c)
# The rule checks work in scratch data sources of engine type 30 made through
# the data-source manager: the plug-in must stand beside the program.
if(TARGET WdbEngine)
  add_dependencies(TopoProcessBench WdbEngine)
endif()
