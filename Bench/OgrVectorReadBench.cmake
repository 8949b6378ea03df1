# The OGR vector reader beside OGR's own reading of the same shapefiles.
add_executable(OgrVectorReadBench ${QL_BENCH_SOURCE})
target_link_libraries(OgrVectorReadBench PRIVATE FileParser benchmark::benchmark GDAL::GDAL)
