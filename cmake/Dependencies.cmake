# The image libraries. On Linux they come from Debian's -dev packages; for the
# Windows builds scripts/build-win-deps.sh cross-builds them as static
# libraries into a prefix that the toolchain file puts on the search path.
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(TIFF REQUIRED)
find_package(GIF REQUIRED)

add_library(ostrel_image_libs INTERFACE)
target_link_libraries(ostrel_image_libs INTERFACE TIFF::TIFF JPEG::JPEG PNG::PNG GIF::GIF ZLIB::ZLIB)
if(WIN32)
  # Static libtiff needs its own codecs' libraries after it.
  target_link_libraries(ostrel_image_libs INTERFACE JPEG::JPEG ZLIB::ZLIB)
endif()
