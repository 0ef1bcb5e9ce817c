# ostrel-make-page: writes synthetic page bitmaps (text or photo, 1 to 32
# bits) for the sample job and the benchmarks, row by row.
add_library(ostrel_make_page STATIC
  ${CMAKE_CURRENT_LIST_DIR}/make_page/make_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/make_page/page_pictures.cpp)
target_include_directories(ostrel_make_page PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ostrel_make_page PUBLIC ostrel_imaging)

add_executable(ostrel-make-page ${CMAKE_CURRENT_LIST_DIR}/make_page/main_${OSTREL_OS_SUFFIX}.cpp)
target_link_libraries(ostrel-make-page PRIVATE ostrel_make_page)
if(MINGW)
  # A console program with the wide entry wmain.
  target_link_options(ostrel-make-page PRIVATE -municode -mconsole)
endif()
# Beside ostrel, where scripts and benchmarks look for the built programs.
get_target_property(ostrel_make_page_dir ostrel RUNTIME_OUTPUT_DIRECTORY)
if(NOT ostrel_make_page_dir)
  set(ostrel_make_page_dir ${PROJECT_BINARY_DIR}/service)
endif()
set_target_properties(ostrel-make-page PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ostrel_make_page_dir})

if(OSTREL_TESTS)
  ostrel_add_tests("${CMAKE_CURRENT_LIST_DIR}/make_page/make_page_test.cpp" LIBS ostrel_make_page)
endif()
