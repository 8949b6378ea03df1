# The markup benchmark runs beside libxml2 doing the same work; without
# libxml2 it is not built.
find_package(LibXml2 QUIET)
if(NOT LibXml2_FOUND)
  message(STATUS "libxml2 not found: MarkupBench is not built")
  return()
endif()
add_executable(MarkupBench ${QL_BENCH_SOURCE})
target_link_libraries(MarkupBench PRIVATE Base benchmark::benchmark LibXml2::LibXml2)
