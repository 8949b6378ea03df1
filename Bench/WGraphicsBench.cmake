# The Windows back-end's image colour arrays and regions beside pixman doing
# the same conversions and region operations directly; without the
# back-end's library it is not built.
if(NOT TARGET WGraphicsObjects)
  message(STATUS "The Windows back-end is missing: WGraphicsBench is not built")
  return()
endif()
add_executable(WGraphicsBench ${QL_BENCH_SOURCE})
target_link_libraries(WGraphicsBench PRIVATE WGraphicsObjects benchmark::benchmark)
target_include_directories(WGraphicsBench PRIVATE ${PROJECT_SOURCE_DIR}/Src/WGraphics)
