# GoogleTest: Debian's package on Linux; for the Windows builds the same
# sources (/usr/src/googletest) are compiled with the cross compiler.
if(NOT OSTREL_TESTS)
  return()
endif()

if(WIN32 OR NOT EXISTS /usr/lib/x86_64-linux-gnu/libgtest.a)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # GoogleTest 1.11 and later name these itself.
  foreach(lib gtest gtest_main gmock)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
else()
  find_package(GTest REQUIRED)
endif()

# Paths handed to the tests. A Windows build tested under Wine sees the Linux
# file system as drive Z:, so /work/x is Z:/work/x to the test programs.
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(OSTREL_TEST_PATH_PREFIX "Z:")
else()
  set(OSTREL_TEST_PATH_PREFIX "")
endif()

# ostrel_add_tests(<tests> LIBS <libs...>)
# One test program per *_test.cpp file, so that one file's failure to build
# does not hide the others. The test's name is the file's name.
function(ostrel_add_tests tests)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  foreach(f IN LISTS tests)
    get_filename_component(name "${f}" NAME_WE)
    add_executable(${name} "${f}")
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} ostrel_test_support GTest::gmock GTest::gtest_main)
    if(MINGW)
      # Tests are console programs even on Windows.
      target_link_options(${name} PRIVATE -mconsole)
    endif()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "OSTREL_BIN_DIR=${OSTREL_TEST_PATH_PREFIX}$<TARGET_FILE_DIR:${name}>;OSTREL_SOURCE_DIR=${OSTREL_TEST_PATH_PREFIX}${PROJECT_SOURCE_DIR}"
      TIMEOUT 600)
  endforeach()
endfunction()
