# Polygon building beside GEOSPolygonize on lattice pieces and, with GDAL to
# read them, on the noded country borders; without GEOS or the temporary
# workspace's objects it is not built.
find_package(GEOS CONFIG QUIET)
if(NOT GEOS_FOUND OR NOT TARGET WdbEngineObjects OR NOT TARGET Topology)
  message(STATUS "GEOS or the temporary workspace missing: TopoPolygonBench is not built")
  return()
endif()
add_executable(TopoPolygonBench ${QL_BENCH_SOURCE})
target_link_libraries(TopoPolygonBench PRIVATE Topology WdbEngineObjects benchmark::benchmark GEOS::geos_c)
find_package(GDAL CONFIG QUIET)
if(GDAL_FOUND)
  target_compile_definitions(TopoPolygonBench PRIVATE QL_TOPO_BENCH_OGR)
  target_link_libraries(TopoPolygonBench PRIVATE GDAL::GDAL)
endif()
