# Common compile settings and the helpers that turn a source folder into a
# library and a test folder into one GoogleTest binary.

add_library(hx_warnings INTERFACE)
target_compile_options(hx_warnings INTERFACE -Wall -Wextra)

if(HX_SANITIZE)
  string(REPLACE "," ";" _hx_sanitizers "${HX_SANITIZE}")
  foreach(_s IN LISTS _hx_sanitizers)
    add_compile_options(-fsanitize=${_s})
    add_link_options(-fsanitize=${_s})
  endforeach()
  add_compile_options(-fno-omit-frame-pointer -fno-sanitize-recover=all)
endif()

# hx_add_library(<target> <folder> [LIBS ...]): a static library of every
# .cpp below <folder>, which is also the include root of its users. A folder
# that holds headers only gives an interface library.
function(hx_add_library target folder)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS "${folder}/*.cpp")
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

# hx_add_test_folder(<folder> <name> [LIBS ...]): one GoogleTest binary of
# every .cpp directly in <folder>; each test case is its own CTest test, with
# the extra CTest properties the list HX_TEST_PROPERTIES_<name> holds.
function(hx_add_test_folder folder name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS "${folder}/*.cpp")
  if(NOT _sources)
    return()
  endif()
  add_executable(${name} ${_sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} hx_test_support GTest::gtest GTest::gtest_main hx_warnings)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 ${HX_TEST_PROPERTIES_${name}})
endfunction()

# hx_add_test_tree(<folder> <prefix> [LIBS ...]): a test binary for <folder>
# itself and for each of its sub-folders, named <prefix>[_<sub>]_tests.
function(hx_add_test_tree folder prefix)
  hx_add_test_folder("${folder}" "${prefix}_tests" ${ARGN})
  file(GLOB _children LIST_DIRECTORIES true CONFIGURE_DEPENDS "${folder}/*")
  foreach(_child IN LISTS _children)
    if(IS_DIRECTORY "${_child}")
      get_filename_component(_sub "${_child}" NAME)
      hx_add_test_folder("${_child}" "${prefix}_${_sub}_tests" ${ARGN})
    endif()
  endforeach()
endfunction()
