# The image libraries. On Linux they come from Debian's -dev packages; for the
# Windows builds scripts/build-win-deps.sh cross-builds them as static
# libraries into a prefix that the toolchain file puts on the search path.
if(MINGW)
  # Programs ship without DLLs beside them: take the static archives (libz.a,
  # not the import library libz.dll.a that libz-mingw-w64-dev also installs).
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
endif()

find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(TIFF REQUIRED)
# libdeflate: the PNG writer's deflate, and on Windows the Deflate codec of
# the static libtiff. One library, found once for both.
find_path(OSTREL_DEFLATE_INCLUDE_DIR libdeflate.h REQUIRED)
find_library(OSTREL_DEFLATE_LIBRARY deflate REQUIRED)
add_library(ostrel_deflate INTERFACE)
target_include_directories(ostrel_deflate INTERFACE ${OSTREL_DEFLATE_INCLUDE_DIR})
target_link_libraries(ostrel_deflate INTERFACE ${OSTREL_DEFLATE_LIBRARY})
# giflib installs no CMake or pkg-config files; FindGIF looks for gif_lib.h
# and libgif on the search path (the cross-built prefix on Windows).
find_package(GIF REQUIRED)

if(MINGW)
  # A static libtiff needs its codecs' libraries after it on the link line.
  # Saying so on the target itself keeps that order wherever TIFF is linked.
  # Its Deflate codec runs on libdeflate, as Debian's libtiff does.
  set_property(TARGET TIFF::TIFF APPEND PROPERTY INTERFACE_LINK_LIBRARIES JPEG::JPEG ${OSTREL_DEFLATE_LIBRARY} ZLIB::ZLIB)
endif()

add_library(ostrel_image_libs INTERFACE)
target_link_libraries(ostrel_image_libs INTERFACE TIFF::TIFF JPEG::JPEG PNG::PNG GIF::GIF ostrel_deflate ZLIB::ZLIB)
