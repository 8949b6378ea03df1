# The Oracle call interface and the Oracle provider's read recordset beside
# libpq, and its raster pyramid beside GDAL, on a throwaway PostgreSQL
# cluster that the test kit's pg-test-cluster starts for the run; without
# the call interface, GDAL or the memory engine of the tests (the append
# rows' source) it is not built.
find_package(PostgreSQL QUIET)
if(NOT PostgreSQL_FOUND OR NOT TARGET OrcOci OR NOT TARGET OrcEngineObjects OR NOT TARGET EngineMemory)
  message(STATUS "libpq or the Oracle call interface missing: OrcEngineBench is not built")
  return()
endif()
find_package(GDAL CONFIG QUIET)
if(NOT GDAL_FOUND)
  message(STATUS "GDAL missing: OrcEngineBench is not built")
  return()
endif()
add_executable(OrcEngineBench ${QL_BENCH_SOURCE})
target_link_libraries(OrcEngineBench PRIVATE OrcEngineObjects OrcOci EngineMemory benchmark::benchmark PostgreSQL::PostgreSQL odbc GDAL::GDAL)
target_include_directories(OrcEngineBench PRIVATE ${PROJECT_SOURCE_DIR}/Tests/ODBCEngine ${PROJECT_SOURCE_DIR}/Tests/OrcEngine/Oci)
target_compile_definitions(OrcEngineBench PRIVATE
  "QL_PG_TEST_CLUSTER=\"${PROJECT_SOURCE_DIR}/Tests/ODBCEngine/pg-test-cluster\""
  "QL_PG_TEST_NOTE=\"${CMAKE_CURRENT_BINARY_DIR}/OrcEngineBench-no-note\""
  "QL_OCI_COMPAT_SCRIPT=\"${PROJECT_SOURCE_DIR}/Src/OrcEngine/Oci/OciCompatSchema.sql\"")
