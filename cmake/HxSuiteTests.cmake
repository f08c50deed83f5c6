# Runs inside CTest, before the tests: lists the test cases of one GoogleTest
# program and adds its CTest tests. Each test suite is one CTest test, which
# runs the suite's cases in one process (--gtest_filter=<suite>.*): under
# the sanitizers a process's start-up and exit cost more than most cases, so
# a process per case would spend most of the test time starting programs.
# A suite named in ALONE (or every suite, when ALONE is "*") instead gets one CTest test, and one process, per
# case: the suites whose cases need a fresh process, and those that can skip
# a case (a skip is reported per CTest test, so it must not hide its
# neighbours' results).
#
# hx_suite_tests(EXECUTABLE <program> WORKING_DIR <dir> SUFFIX <text>
#                FILTER <gtest filter> ALONE <suites> PROPERTIES <list>)

function(hx_suite_tests)
  cmake_parse_arguments(ARG "" "EXECUTABLE;WORKING_DIR;SUFFIX;FILTER" "ALONE;PROPERTIES" ${ARGN})
  set(_list_args --gtest_list_tests)
  if(ARG_FILTER)
    list(APPEND _list_args "--gtest_filter=${ARG_FILTER}")
  endif()
  execute_process(COMMAND "${ARG_EXECUTABLE}" ${_list_args}
    WORKING_DIRECTORY "${ARG_WORKING_DIR}"
    TIMEOUT 60
    OUTPUT_VARIABLE _output
    ERROR_VARIABLE _errors
    RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    get_filename_component(_name "${ARG_EXECUTABLE}" NAME)
    message(WARNING "${ARG_EXECUTABLE} --gtest_list_tests failed (${_result}): ${_errors}")
    add_test("${_name}_LIST_FAILED" "${_name}_LIST_FAILED")
    return()
  endif()

  string(REPLACE "\n" ";" _lines "${_output}")
  set(_suite "")
  set(_alone FALSE)
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "^([^ #]+)\\.( |$)")
      set(_suite "${CMAKE_MATCH_1}")
      list(FIND ARG_ALONE "${_suite}" _found)
      if(_found EQUAL -1 AND NOT ARG_ALONE STREQUAL "*")
        set(_alone FALSE)
        set(_test "${_suite}${ARG_SUFFIX}")
        add_test("${_test}" "${ARG_EXECUTABLE}" "--gtest_filter=${_suite}.*")
        set_tests_properties("${_test}" PROPERTIES WORKING_DIRECTORY "${ARG_WORKING_DIR}" ${ARG_PROPERTIES})
      else()
        set(_alone TRUE)
      endif()
    elseif(_alone AND _line MATCHES "^  ([^ #]+)")
      set(_case "${_suite}.${CMAKE_MATCH_1}")
      set(_test "${_case}${ARG_SUFFIX}")
      add_test("${_test}" "${ARG_EXECUTABLE}" "--gtest_filter=${_case}")
      set_tests_properties("${_test}" PROPERTIES WORKING_DIRECTORY "${ARG_WORKING_DIR}"
        SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" ${ARG_PROPERTIES})
    endif()
  endforeach()
endfunction()
