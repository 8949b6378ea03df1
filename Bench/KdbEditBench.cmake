# Features added, window-queried, scanned, appended and compacted through
# the file database beside a GeoPackage layer written, read, translated and
# vacuumed through GDAL's OGR and SQLite; without GDAL, SQLite or the
# provider's objects it is not built.
find_package(GDAL CONFIG QUIET)
find_package(SQLite3 QUIET)
if(NOT GDAL_FOUND OR NOT SQLite3_FOUND OR NOT TARGET KdbPlusEngineObjects)
  message(STATUS "GDAL, SQLite or the file database's objects missing: KdbEditBench is not built")
  return()
endif()
add_executable(KdbEditBench ${QL_BENCH_SOURCE})
target_link_libraries(KdbEditBench PRIVATE KdbPlusEngineObjects benchmark::benchmark GDAL::GDAL SQLite::SQLite3)
