# Common compile settings and the helpers that turn a source folder into a
# library and a test folder into one GoogleTest binary.

add_library(hx_warnings INTERFACE)
target_compile_options(hx_warnings INTERFACE -Wall -Wextra)

# Build speed. A cold build and test has to fit a two-core machine, and the
# test objects are most of its compile time: each test file repeats the same
# GoogleTest and library templates under the sanitizers. Test binaries are
# therefore compiled in unity batches (HX_UNITY_BUILD, on by default; off
# builds every file alone, which checks that each file includes what it
# uses). A file joins its folder's batch only if it respects these rules:
# - Names of its own at file scope (in the anonymous namespace, static
#   functions, constants, fixtures and helper types) are unique within its
#   folder: all anonymous namespaces of a batch are one namespace, so name
#   them after the file's subject (kParserSample, not kSample).
# - What it declares at file scope is seen by the files after it: no
#   using-directive for a namespace whose names could clash, and every macro
#   it defines for itself is #undef'd at its end.
# - It includes what it uses (a batch hides a missing include that an
#   earlier file happened to bring).
# A file that cannot follow them (a clash with a macro of a system header)
# is named in hx_own_unit() instead, and is compiled alone.
option(HX_UNITY_BUILD "Compile the test binaries in unity batches" ON)
set(HX_UNITY_BATCH_SIZE 8 CACHE STRING "Test files per unity batch")

# lld links the sanitizer builds several times faster than ld.bfd.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" HX_HAVE_LLD)
if(HX_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

if(HX_SANITIZE)
  string(REPLACE "," ";" _hx_sanitizers "${HX_SANITIZE}")
  foreach(_s IN LISTS _hx_sanitizers)
    add_compile_options(-fsanitize=${_s})
    add_link_options(-fsanitize=${_s})
  endforeach()
  add_compile_options(-fno-omit-frame-pointer -fno-sanitize-recover=all)
endif()

# hx_add_library(<target> <folder> [LIBS ...] [EXCLUDE <file> ...]): a static
# library of every .cpp below <folder> but the EXCLUDE files (a program's
# entry, say), which is also the include root of its users. A folder that
# holds headers only gives an interface library.
function(hx_add_library target folder)
  cmake_parse_arguments(ARG "" "" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS "${folder}/*.cpp")
  foreach(_x IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM _sources "${folder}/${_x}")
  endforeach()
  if(NOT _sources)
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${folder}")
    target_link_libraries(${target} INTERFACE ${ARG_LIBS})
    return()
  endif()
  add_library(${target} STATIC ${_sources})
  target_include_directories(${target} PUBLIC "${folder}")
  target_link_libraries(${target} PUBLIC ${ARG_LIBS} PRIVATE hx_warnings)
endfunction()

# hx_test_executable(<target>): settings of every program the tests build.
# Test programs link as position-dependent executables: each test case is a
# process of its own, and a position-independent sanitizer build spends a
# large part of its start-up applying millions of relative relocations.
function(hx_test_executable target)
  target_link_options(${target} PRIVATE -no-pie)
endfunction()

# hx_own_unit(<file> ...): test files compiled alone, outside the unity
# batches (see the rules above). Call it before the test tree is added.
function(hx_own_unit)
  foreach(_f IN LISTS ARGN)
    get_filename_component(_abs "${_f}" ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY HX_OWN_UNITS "${_abs}")
  endforeach()
endfunction()

# hx_unity_batches(<out> <name> <source> ...): the sources in batches of
# HX_UNITY_BATCH_SIZE, each a generated file that includes its members by a
# path relative to the build folder (so that a clone in another folder hits
# the same compiler-cache entries), followed by the files of hx_own_unit().
function(hx_unity_batches out name)
  get_property(_own GLOBAL PROPERTY HX_OWN_UNITS)
  set(_dir "${CMAKE_CURRENT_BINARY_DIR}/unity")
  set(_result "")
  set(_alone "")
  set(_text "")
  set(_count 0)
  set(_index 0)
  foreach(_s IN LISTS ARGN)
    if(_s IN_LIST _own)
      list(APPEND _alone "${_s}")
      continue()
    endif()
    file(RELATIVE_PATH _rel "${_dir}" "${_s}")
    string(APPEND _text "#include \"${_rel}\"\n")
    math(EXPR _count "${_count} + 1")
    if(_count EQUAL HX_UNITY_BATCH_SIZE)
      file(CONFIGURE OUTPUT "${_dir}/${name}_${_index}.cpp" CONTENT "${_text}" @ONLY)
      list(APPEND _result "${_dir}/${name}_${_index}.cpp")
      math(EXPR _index "${_index} + 1")
      set(_text "")
      set(_count 0)
    endif()
  endforeach()
  if(_count GREATER 0)
    file(CONFIGURE OUTPUT "${_dir}/${name}_${_index}.cpp" CONTENT "${_text}" @ONLY)
    list(APPEND _result "${_dir}/${name}_${_index}.cpp")
  endif()
  set(${out} ${_result} ${_alone} PARENT_SCOPE)
endfunction()

# hx_discover_suites(<target> [SUFFIX <text>] [FILTER <gtest filter>]
#                    [PROPERTIES ...]): the CTest tests of a GoogleTest
# program, listed when CTest starts (cmake/HxSuiteTests.cmake): one test per
# test suite, one per case for the suites named in the global list
# HX_TESTS_ONE_PROCESS_EACH, and for every suite of the programs in
# HX_TEST_PROGRAMS_ONE_PROCESS_EACH; SUFFIX is appended to every test's name, FILTER
# narrows the cases listed, PROPERTIES are extra CTest properties.
set(HX_SUITE_TESTS_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/HxSuiteTests.cmake")
function(hx_discover_suites target)
  cmake_parse_arguments(ARG "" "SUFFIX;FILTER" "PROPERTIES" ${ARGN})
  get_property(_alone GLOBAL PROPERTY HX_TESTS_ONE_PROCESS_EACH)
  get_property(_alone_programs GLOBAL PROPERTY HX_TEST_PROGRAMS_ONE_PROCESS_EACH)
  if(target IN_LIST _alone_programs)
    set(_alone "*")
  endif()
  string(REPLACE "/" "_" _file "${target}${ARG_SUFFIX}")
  set(_include "${CMAKE_CURRENT_BINARY_DIR}/${_file}_suites.cmake")
  string(CONCAT _content
    "if(EXISTS \"$<TARGET_FILE:${target}>\")\n"
    "  include(\"${HX_SUITE_TESTS_SCRIPT}\")\n"
    "  hx_suite_tests(\n"
    "    EXECUTABLE [==[$<TARGET_FILE:${target}>]==]\n"
    "    WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==]\n"
    "    SUFFIX [==[${ARG_SUFFIX}]==]\n"
    "    FILTER [==[${ARG_FILTER}]==]\n"
    "    ALONE [==[${_alone}]==]\n"
    "    PROPERTIES [==[TIMEOUT;600;${ARG_PROPERTIES}]==])\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  file(GENERATE OUTPUT "${_include}" CONTENT "${_content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_include}")
endfunction()

# hx_tests_one_process_each(<suite> ...): test suites whose cases each run
# in a process of their own (see cmake/HxSuiteTests.cmake). Call it before
# the test tree is added.
function(hx_tests_one_process_each)
  set_property(GLOBAL APPEND PROPERTY HX_TESTS_ONE_PROCESS_EACH ${ARGN})
endfunction()

# hx_test_programs_one_process_each(<target> ...): test programs all of whose
# cases each run in a process of their own.
function(hx_test_programs_one_process_each)
  set_property(GLOBAL APPEND PROPERTY HX_TEST_PROGRAMS_ONE_PROCESS_EACH ${ARGN})
endfunction()

# hx_add_test_folder(<folder> <name> [LIBS ...]): one GoogleTest binary of
# every .cpp directly in <folder>, its suites CTest tests (see
# hx_discover_suites), with the extra CTest properties the list
# HX_TEST_PROPERTIES_<name> holds.
function(hx_add_test_folder folder name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS "${folder}/*.cpp")
  if(NOT _sources)
    return()
  endif()
  if(HX_UNITY_BUILD)
    hx_unity_batches(_sources ${name} ${_sources})
  endif()
  add_executable(${name} ${_sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} hx_test_support GTest::gtest GTest::gtest_main hx_warnings)
  hx_test_executable(${name})
  # The test code itself compiles without optimisation in the sanitizer
  # build: it is most of the compile time, and little of the run time (that
  # is spent in the libraries, which keep their flags).
  target_compile_options(${name} PRIVATE $<$<CONFIG:Debug>:-O0>)
  if(HX_UNITY_BUILD)
    # A test file's fixtures live in its anonymous namespace; in a batch the
    # file is an include, for which GCC warns about every TEST_F class.
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
  hx_discover_suites(${name} PROPERTIES ${HX_TEST_PROPERTIES_${name}})
endfunction()

# hx_add_test_tree(<folder> <prefix> [LIBS ...]): a test binary for <folder>
# itself and for each of its sub-folders, named <prefix>[_<sub>]_tests.
function(hx_add_test_tree folder prefix)
  hx_add_test_folder("${folder}" "${prefix}_tests" ${ARGN})
  file(GLOB _children LIST_DIRECTORIES true CONFIGURE_DEPENDS "${folder}/*")
  foreach(_child IN LISTS _children)
    get_filename_component(_sub "${_child}" NAME)
    # A "programs" folder holds programs the tests start, not tests.
    if(IS_DIRECTORY "${_child}" AND NOT _sub STREQUAL "programs")
      hx_add_test_folder("${_child}" "${prefix}_${_sub}_tests" ${ARGN})
    endif()
  endforeach()
endfunction()
