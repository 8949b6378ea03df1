# The parametric shapes' polylines (arcs, ellipses, elliptic arcs and pies)
# beside OGR's arc and ellipse approximation
# (OGR_G_ApproximateArcAngles, C API) at the same size and step, and their hit
# tests beside OGR's containment test on the approximated ellipse; without
# GDAL it is not built.
find_package(GDAL CONFIG QUIET)
if(NOT GDAL_FOUND)
  message(STATUS "GDAL not found: GeoShapeBench is not built")
  return()
endif()
add_executable(GeoShapeBench ${QL_BENCH_SOURCE})
target_link_libraries(GeoShapeBench PRIVATE Geometry benchmark::benchmark GDAL::GDAL)
