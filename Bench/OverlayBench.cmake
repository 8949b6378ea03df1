# The overlay analyst beside GEOS OverlayNG on the same geometries; without
# GEOS it is not built.
find_package(GEOS CONFIG QUIET)
if(NOT GEOS_FOUND)
  message(STATUS "GEOS not found: OverlayBench is not built")
  return()
endif()
add_executable(OverlayBench ${QL_BENCH_SOURCE})
target_link_libraries(OverlayBench PRIVATE Operation benchmark::benchmark GEOS::geos_c)
# The overlay and the clip work in data sources of engine type 30.
if(TARGET WdbEngine)
  add_dependencies(OverlayBench WdbEngine)
endif()
# The countries are read through OGR where GDAL is found.
find_package(GDAL CONFIG QUIET)
if(GDAL_FOUND)
  target_compile_definitions(OverlayBench PRIVATE QL_TOPO_BENCH_OGR)
  target_link_libraries(OverlayBench PRIVATE GDAL::GDAL)
endif()
