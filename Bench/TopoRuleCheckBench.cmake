# The region rule checks beside GEOS on the same polygons; without GEOS or
# the topology library it is not built.
find_package(GEOS CONFIG QUIET)
if(NOT GEOS_FOUND OR NOT TARGET Topology)
  message(STATUS "GEOS or the topology library missing: TopoRuleCheckBench is not built")
  return()
endif()
add_executable(TopoRuleCheckBench ${QL_BENCH_SOURCE})
target_link_libraries(TopoRuleCheckBench PRIVATE Topology benchmark::benchmark GEOS::geos_c)
# The preprocessing rows; the country borders are read through GDAL where it
# is found.
target_sources(TopoRuleCheckBench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/TopoRuleCheckBenchIni.cpp)
find_package(GDAL CONFIG QUIET)
if(GDAL_FOUND)
  target_link_libraries(TopoRuleCheckBench PRIVATE GDAL::GDAL)
  set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/TopoRuleCheckBenchIni.cpp PROPERTIES
                              COMPILE_DEFINITIONS QL_TOPO_BENCH_OGR)
endif()
# The rows of the checks within one layer and against regions; the
# countries are read through GDAL where it is found.
target_sources(TopoRuleCheckBench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/TopoRuleCheckBenchOneLayer.cpp)
find_package(GDAL CONFIG QUIET)
if(GDAL_FOUND)
  target_link_libraries(TopoRuleCheckBench PRIVATE GDAL::GDAL)
  set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/TopoRuleCheckBenchOneLayer.cpp PROPERTIES
                              COMPILE_DEFINITIONS QL_TOPO_BENCH_OGR)
endif()
# The checks work in scratch data sources of engine type 30 made through
# the data-source manager: the plug-in must stand beside the program.
if(TARGET WdbEngine)
  add_dependencies(TopoRuleCheckBench WdbEngine)
endif()
