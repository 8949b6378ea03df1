# The spatial predicates beside GEOS's prepared predicates and STR tree on
# temporary-workspace recordsets; without GEOS or the provider's objects it
# is not built.
find_package(GEOS CONFIG QUIET)
if(NOT GEOS_FOUND OR NOT TARGET WdbEngineObjects OR NOT TARGET Topology)
  message(STATUS "GEOS or the temporary workspace missing: TopoPredicateBench is not built")
  return()
endif()
add_executable(TopoPredicateBench ${QL_BENCH_SOURCE})
target_link_libraries(TopoPredicateBench PRIVATE Topology WdbEngineObjects benchmark::benchmark GEOS::geos_c)
# The countries are read through OGR where GDAL is found.
find_package(GDAL CONFIG QUIET)
if(GDAL_FOUND)
  target_compile_definitions(TopoPredicateBench PRIVATE QL_TOPO_BENCH_OGR)
  target_link_libraries(TopoPredicateBench PRIVATE GDAL::GDAL)
endif()
