# The spatial relations and the overlay operators beside GEOS (C API) on the
# same geometries; without GEOS it is not built.
find_package(GEOS CONFIG QUIET)
if(NOT GEOS_FOUND)
  message(STATUS "GEOS not found: GeoRelationBench is not built")
  return()
endif()
add_executable(GeoRelationBench ${QL_BENCH_SOURCE})
target_link_libraries(GeoRelationBench PRIVATE Geometry benchmark::benchmark GEOS::geos_c)
