# Noding a line dataset beside GEOSNode and GEOSUnaryUnion; the country
# borders are read through GDAL where it is found. Without GEOS or the
# temporary workspace's objects it is not built.
find_package(GEOS CONFIG QUIET)
if(NOT GEOS_FOUND OR NOT TARGET WdbEngineObjects OR NOT TARGET Topology)
  message(STATUS "GEOS or the temporary workspace missing: TopoNodingBench is not built")
  return()
endif()
add_executable(TopoNodingBench ${QL_BENCH_SOURCE})
target_link_libraries(TopoNodingBench PRIVATE Topology WdbEngineObjects benchmark::benchmark GEOS::geos_c)
find_package(GDAL CONFIG QUIET)
if(GDAL_FOUND)
  target_link_libraries(TopoNodingBench PRIVATE GDAL::GDAL)
  target_compile_definitions(TopoNodingBench PRIVATE QL_TOPO_BENCH_OGR)
else()
  message(STATUS "GDAL not found: TopoNodingBench runs without the country borders")
endif()
