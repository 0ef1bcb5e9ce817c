# Windows build with MinGW-w64 (x86_64). The image libraries are cross-built
# by scripts/build-win-deps.sh into $OSTREL_WIN_DEPS/x86_64-w64-mingw32
# (default /var/cache/ostrel/win-deps).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

if(DEFINED ENV{OSTREL_WIN_DEPS})
  set(OSTREL_WIN_DEPS_ROOT "$ENV{OSTREL_WIN_DEPS}")
else()
  set(OSTREL_WIN_DEPS_ROOT /var/cache/ostrel/win-deps)
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${triple} "${OSTREL_WIN_DEPS_ROOT}/${triple}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
