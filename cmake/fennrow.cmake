# Project-wide helpers: the warnings target and the test helper.

option(FENNROW_WERROR "Treat warnings as errors" OFF)

add_library(fennrow_warnings INTERFACE)
add_library(fennrow::warnings ALIAS fennrow_warnings)
target_compile_options(fennrow_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wconversion -Wsign-conversion
  -Wimplicit-fallthrough -Wno-missing-field-initializers
  $<$<BOOL:${FENNROW_WERROR}>:-Werror>)

set(FENNROW_TEST_RESULTS ${CMAKE_BINARY_DIR}/test-results)
file(MAKE_DIRECTORY ${FENNROW_TEST_RESULTS})

# fennrow_add_test(NAME SOURCES... [LIBS ...])
# One GoogleTest program, registered with CTest as one test. Each program
# writes its results to test-results/NAME.xml, from which tools/test counts
# the individual test cases.
function(fennrow_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} fennrow::gtest_main fennrow::warnings)
  if(WIN32)
    set(xml "Z:${FENNROW_TEST_RESULTS}/${name}.xml")
  else()
    set(xml "${FENNROW_TEST_RESULTS}/${name}.xml")
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_output=xml:${xml})
  set_tests_properties(${name} PROPERTIES TIMEOUT 900)
endfunction()

# fennrow_add_binary_test(NAME SOURCES... [LIBS ...])
# A test of the real command (Linux): it runs the fennrow of this build
# (FENNROW_BINARY) and reads the user guide (FENNROW_GUIDE) where the guide
# states what the command must do. The sources include tests/cli/e2e.cc.
function(fennrow_add_binary_test name)
  fennrow_add_test(${name} ${ARGN})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE FENNROW_BINARY="$<TARGET_FILE:fennrow>"
    FENNROW_GUIDE="${PROJECT_SOURCE_DIR}/docs/fennrow.md" _GNU_SOURCE)
  add_dependencies(${name} fennrow)
endfunction()
