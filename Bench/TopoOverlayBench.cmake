# Region overlay beside GEOS's overlay of the same polygons in the six
# modes; without GEOS or the topology library it is not built.
find_package(GEOS CONFIG QUIET)
if(NOT GEOS_FOUND OR NOT TARGET Topology)
  message(STATUS "GEOS or the topology library missing: TopoOverlayBench is not built")
  return()
endif()
add_executable(TopoOverlayBench ${QL_BENCH_SOURCE})
target_link_libraries(TopoOverlayBench PRIVATE Topology benchmark::benchmark GEOS::geos_c)
# Region overlay works in scratch data sources of engine type 30 made
# through the data-source manager: the plug-in must stand beside the program.
if(TARGET WdbEngine)
  add_dependencies(TopoOverlayBench WdbEngine)
endif()
# The countries are read through OGR where GDAL is found.
find_package(GDAL CONFIG QUIET)
if(GDAL_FOUND)
  target_compile_definitions(TopoOverlayBench PRIVATE QL_TOPO_BENCH_OGR)
  target_link_libraries(TopoOverlayBench PRIVATE GDAL::GDAL)
endif()
