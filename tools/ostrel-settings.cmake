# ostrel-settings: shows, checks and changes the service's settings through
# the service's own reading of them.
ostrel_collect_sources(settings_tool_sources settings_tool_tests ${CMAKE_CURRENT_LIST_DIR}/settings)
add_library(ostrel_settings_tool STATIC ${settings_tool_sources})
target_link_libraries(ostrel_settings_tool PUBLIC ostrel_core)

add_executable(ostrel-settings ${CMAKE_CURRENT_LIST_DIR}/settings/main_${OSTREL_OS_SUFFIX}.cpp)
target_link_libraries(ostrel-settings PRIVATE ostrel_settings_tool)
if(MINGW)
  enable_language(RC)
  target_sources(ostrel-settings PRIVATE ${CMAKE_CURRENT_LIST_DIR}/settings/settings.rc)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/settings/settings.rc PROPERTIES
    OBJECT_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/settings/ostrel-settings.manifest)
  # A console program with the wide entry wmain.
  target_link_options(ostrel-settings PRIVATE -municode -mconsole)
endif()
# Beside ostrel, where scripts and tests look for the built programs.
get_target_property(ostrel_settings_dir ostrel RUNTIME_OUTPUT_DIRECTORY)
if(NOT ostrel_settings_dir)
  set(ostrel_settings_dir ${PROJECT_BINARY_DIR}/service)
endif()
set_target_properties(ostrel-settings PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ostrel_settings_dir})

if(OSTREL_TESTS)
  ostrel_add_tests("${settings_tool_tests}" LIBS ostrel_settings_tool)
  foreach(t IN LISTS settings_tool_tests)
    get_filename_component(name "${t}" NAME_WE)
    add_dependencies(${name} ostrel-settings)
    # Beside the program, where the end-to-end test looks for it.
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ostrel_settings_dir})
  endforeach()
endif()
