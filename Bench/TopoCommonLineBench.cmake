# Picking up region boundaries as lines beside GEOS's union of the regions'
# boundaries, on a lattice of squares and, with GDAL to read them, on the
# country borders; without GEOS or the temporary workspace's objects it is
# not built.
find_package(GEOS CONFIG QUIET)
if(NOT GEOS_FOUND OR NOT TARGET WdbEngineObjects OR NOT TARGET Topology)
  message(STATUS "GEOS or the temporary workspace missing: TopoCommonLineBench is not built")
  return()
endif()
add_executable(TopoCommonLineBench ${QL_BENCH_SOURCE})
target_link_libraries(TopoCommonLineBench PRIVATE Topology WdbEngineObjects benchmark::benchmark GEOS::geos_c)
find_package(GDAL CONFIG QUIET)
if(GDAL_FOUND)
  target_compile_definitions(TopoCommonLineBench PRIVATE QL_TOPO_BENCH_OGR)
  target_link_libraries(TopoCommonLineBench PRIVATE GDAL::GDAL)
endif()
# Common-line making works in a scratch data source of engine type 30 made
# through the data-source manager: the plug-in must stand beside the program.
if(TARGET WdbEngine)
  add_dependencies(TopoCommonLineBench WdbEngine)
endif()
