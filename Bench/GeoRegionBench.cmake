# Region areas, points in regions and region records beside GEOS (C API) on
# the same polygons and points; without GEOS it is not built.
find_package(GEOS CONFIG QUIET)
if(NOT GEOS_FOUND)
  message(STATUS "GEOS not found: GeoRegionBench is not built")
  return()
endif()
add_executable(GeoRegionBench ${QL_BENCH_SOURCE})
target_link_libraries(GeoRegionBench PRIVATE Geometry benchmark::benchmark GEOS::geos_c)
