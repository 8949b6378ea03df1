# Lines and regions written and read as GML 2.1.2 and 3.1 beside OGR's GML
# writer and reader (C API); without GDAL it is not built.
find_package(GDAL CONFIG QUIET)
if(NOT GDAL_FOUND)
  message(STATUS "GDAL not found: GeoXmlBench is not built")
  return()
endif()
add_executable(GeoXmlBench ${QL_BENCH_SOURCE})
target_link_libraries(GeoXmlBench PRIVATE Geometry benchmark::benchmark GDAL::GDAL)
