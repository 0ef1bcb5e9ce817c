# ostrel-record-args: a program for tests that stands in for the external
# application. It records the arguments it was started with as one line of
# JSON, appended to the file named by OSTREL_RECORD_ARGS_FILE (else to
# ostrel-record-args.json beside itself).
add_executable(ostrel-record-args ${CMAKE_CURRENT_LIST_DIR}/record_args/main_${OSTREL_OS_SUFFIX}.cpp)
target_link_libraries(ostrel-record-args PRIVATE ostrel_core)
if(MINGW)
  # A GUI-subsystem program, as external applications usually are.
  target_link_options(ostrel-record-args PRIVATE -municode -mwindows)
endif()
# Beside ostrel, where the end-to-end tests look for the built programs.
get_target_property(ostrel_record_args_dir ostrel RUNTIME_OUTPUT_DIRECTORY)
if(NOT ostrel_record_args_dir)
  set(ostrel_record_args_dir ${PROJECT_BINARY_DIR}/service)
endif()
set_target_properties(ostrel-record-args PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ostrel_record_args_dir})

if(OSTREL_TESTS)
  ostrel_add_tests("${CMAKE_CURRENT_LIST_DIR}/record_args/record_json_test.cpp" LIBS ostrel_core)
  foreach(t shell_posix_test handoff_e2e_test multipage_e2e_test)
    if(TARGET ${t})
      add_dependencies(${t} ostrel-record-args)
    endif()
  endforeach()
  if(TARGET multipage_e2e_test AND TARGET ostrel-receiver)
    add_dependencies(multipage_e2e_test ostrel-receiver)
  endif()
endif()
