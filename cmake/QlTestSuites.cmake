# Run by ctest (through the include file of ql_test_suites): lists the
# GoogleTest suites of the test program QL_EXE and adds one test per suite,
# <QL_NAME>.<Suite>, run in QL_DIR. The list is kept in QL_LIST and made again
# when the program is newer. QL_LAUNCHER, when set, runs each test.
if(NOT EXISTS "${QL_EXE}")
  add_test("${QL_NAME}_NOT_BUILT" "${QL_EXE}")
  return()
endif()
if(NOT EXISTS "${QL_LIST}" OR "${QL_EXE}" IS_NEWER_THAN "${QL_LIST}")
  # The listing runs no test, so it goes without the leak check at exit:
  # LeakSanitizer's tracer can crash there on a stale dynamic-TLS entry of
  # a plug-in ("Tracer caught signal 11"), which would drop every suite.
  execute_process(COMMAND env ASAN_OPTIONS=detect_leaks=0 "${QL_EXE}" --gtest_list_tests
                  WORKING_DIRECTORY "${QL_DIR}" OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${QL_EXE} --gtest_list_tests failed (${status}):\n${listing}")
  endif()
  set(lines "")
  string(REPLACE "\n" ";" listing "${listing}")
  foreach(line IN LISTS listing)
    # A suite's line starts in the first column: "Suite." or "Prefix/Suite.  # TypeParam = ...".
    if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
      set(suite "${CMAKE_MATCH_1}")
      string(APPEND lines "add_test([=[${QL_NAME}.${suite}]=] \${QL_LAUNCHER} [=[${QL_EXE}]=] [=[--gtest_filter=${suite}.*]=])\n"
                          "set_tests_properties([=[${QL_NAME}.${suite}]=] PROPERTIES WORKING_DIRECTORY [=[${QL_DIR}]=])\n")
    endif()
  endforeach()
  file(WRITE "${QL_LIST}" "${lines}")
endif()
include("${QL_LIST}")
