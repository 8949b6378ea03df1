# The OGR vector reader beside OGR's own reading of the same shapefiles.
find_package(GDAL CONFIG QUIET)
if(NOT GDAL_FOUND)
  message(STATUS "GDAL not found: OgrVectorReadBench is not built")
  return()
endif()
add_executable(OgrVectorReadBench ${QL_BENCH_SOURCE})
target_link_libraries(OgrVectorReadBench PRIVATE FileParser benchmark::benchmark GDAL::GDAL)
