# The PostScript device beside Cairo's PostScript surface in EPS mode,
# drawing the same polygons, texts and image into files; without Cairo it
# is not built.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(QL_EPS_BENCH_CAIRO QUIET IMPORTED_TARGET cairo)
endif()
if(NOT QL_EPS_BENCH_CAIRO_FOUND OR NOT TARGET PSGraphicsObjects)
  message(STATUS "Cairo missing: EpsBench is not built")
  return()
endif()
add_executable(EpsBench ${QL_BENCH_SOURCE})
target_link_libraries(EpsBench PRIVATE PSGraphicsObjects benchmark::benchmark PkgConfig::QL_EPS_BENCH_CAIRO)
