# The coordinate codecs run beside GEOS's WKB writer and reader (C API) on a
# linestring of the same points; without GEOS they are not built.
find_package(GEOS CONFIG QUIET)
if(NOT GEOS_FOUND)
  message(STATUS "GEOS not found: DataCodecBench is not built")
  return()
endif()
add_executable(DataCodecBench ${QL_BENCH_SOURCE})
target_link_libraries(DataCodecBench PRIVATE Geometry benchmark::benchmark GEOS::geos_c)
