# Dangle editing beside GEOSPolygonize_full, GEOSSTRtree queries and
# GEOSIntersection on temporary-workspace datasets; without GEOS or the
# provider's objects it is not built.
find_package(GEOS CONFIG QUIET)
if(NOT GEOS_FOUND OR NOT TARGET WdbEngineObjects OR NOT TARGET Topology)
  message(STATUS "GEOS or the temporary workspace missing: TopoDangleBench is not built")
  return()
endif()
add_executable(TopoDangleBench ${QL_BENCH_SOURCE})
target_link_libraries(TopoDangleBench PRIVATE Topology WdbEngineObjects benchmark::benchmark GEOS::geos_c)
