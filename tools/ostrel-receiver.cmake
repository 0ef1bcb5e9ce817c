# ostrel-receiver: the reference receiver. It listens under a title and
# prints every message of the service as one line of JSON.
add_library(ostrel_receiver_output STATIC ${CMAKE_CURRENT_LIST_DIR}/receiver/receiver_output.cpp)
target_link_libraries(ostrel_receiver_output PUBLIC ostrel_core)

add_executable(ostrel-receiver ${CMAKE_CURRENT_LIST_DIR}/receiver/main_${OSTREL_OS_SUFFIX}.cpp)
target_link_libraries(ostrel-receiver PRIVATE ostrel_receiver_output)
if(MINGW)
  # A console program (standard output and error work) with the wide entry wmain.
  target_link_options(ostrel-receiver PRIVATE -municode -mconsole)
endif()
# Beside ostrel, where the end-to-end tests look for the built programs.
get_target_property(ostrel_receiver_dir ostrel RUNTIME_OUTPUT_DIRECTORY)
if(NOT ostrel_receiver_dir)
  set(ostrel_receiver_dir ${PROJECT_BINARY_DIR}/service)
endif()
set_target_properties(ostrel-receiver PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ostrel_receiver_dir})

if(OSTREL_TESTS)
  ostrel_add_tests("${CMAKE_CURRENT_LIST_DIR}/receiver/receiver_output_test.cpp" LIBS ostrel_receiver_output)
  if(TARGET receiver_e2e_test)
    add_dependencies(receiver_e2e_test ostrel-receiver)
  endif()
endif()
