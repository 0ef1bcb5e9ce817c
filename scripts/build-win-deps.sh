#!/usr/bin/env bash
# Cross-builds the image libraries of the Windows builds as static libraries:
#   scripts/build-win-deps.sh <x86_64|i686>
# libjpeg-turbo, libpng, giflib, libdeflate and libtiff come from Debian's source
# packages (the same versions as the Linux -dev packages, so that the encoders
# produce the same bytes on both systems), zlib from libz-mingw-w64-dev.
# They land in ${OSTREL_WIN_DEPS:-/var/cache/ostrel/win-deps}/<arch>-w64-mingw32
# (include/, lib/), where cmake/toolchain-mingw{64,32}.cmake looks for them.
# A library whose stamp file exists is not built again.
set -Eeuo pipefail

usage() { echo "usage: $0 <x86_64|i686>" >&2; exit 2; }
[[ $# -eq 1 ]] || usage
arch=$1
case $arch in
  x86_64|i686) ;;
  *) usage ;;
esac
triple=$arch-w64-mingw32
deps_root=$(realpath -m "${OSTREL_WIN_DEPS:-/var/cache/ostrel/win-deps}")
prefix=$deps_root/$triple
stamps=$prefix/.stamps
jobs=${OSTREL_JOBS:-2}

for tool in $triple-gcc-posix $triple-g++-posix $triple-ar $triple-ranlib $triple-windres cmake ninja nasm apt-get dpkg-source; do
  command -v "$tool" >/dev/null || { echo "build-win-deps.sh: $tool is missing (run scripts/install-deps.sh)" >&2; exit 1; }
done
[[ -f /usr/$triple/lib/libz.a ]] || { echo "build-win-deps.sh: /usr/$triple/lib/libz.a is missing (libz-mingw-w64-dev)" >&2; exit 1; }

mkdir -p "$stamps"
# One build per prefix at a time.
exec 9>"$prefix/.lock"
flock 9

libraries=(libjpeg-turbo libpng1.6 giflib libdeflate tiff)
todo=()
for lib in "${libraries[@]}"; do
  [[ -f $stamps/$lib ]] || todo+=("$lib")
done
# libtiff is built against libdeflate: a new libdeflate means a new libtiff.
if [[ ! -f $stamps/libdeflate && -f $stamps/tiff ]]; then
  rm -f "$stamps/tiff"
  todo+=(tiff)
fi
if (( ${#todo[@]} == 0 )); then
  echo "build-win-deps.sh: $triple: everything is built already ($prefix)"
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-win-deps-$arch.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The toolchain of the library builds: the -posix compilers, static
# libraries only, dependencies found in the prefix and in /usr/<triple>.
toolchain=$work/toolchain.cmake
cat >"$toolchain" <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR $arch)
set(CMAKE_C_COMPILER $triple-gcc-posix)
set(CMAKE_CXX_COMPILER $triple-g++-posix)
set(CMAKE_RC_COMPILER $triple-windres)
set(CMAKE_FIND_ROOT_PATH "$prefix" /usr/$triple)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
TOOLCHAIN

cmake_common=(
  -G Ninja
  -DCMAKE_TOOLCHAIN_FILE="$toolchain"
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX="$prefix"
  -Wno-dev
  -DCMAKE_POSITION_INDEPENDENT_CODE=OFF
  -DZLIB_INCLUDE_DIR=/usr/$triple/include
  -DZLIB_LIBRARY=/usr/$triple/lib/libz.a
)

# Fetches and unpacks Debian's source package (with Debian's patches applied)
# into $work/src-<package>; prints the source folder. When the newest version
# cannot be fetched (a mirror may lack it), older ones apt knows are tried.
fetch_source() {
  local package=$1 dir=$work/src-$1 version
  mkdir -p "$dir"
  (
    cd "$dir"
    if apt-get source -q "$package" >log 2>&1; then
      exit 0
    fi
    for version in $(apt-cache showsrc "$package" | sed -n 's/^Version: //p' | sort -rV | uniq); do
      echo "build-win-deps.sh: fetching $package $version instead" >&2
      rm -rf -- ./*/
      apt-get source -q "$package=$version" >log 2>&1 && exit 0
    done
    cat log >&2
    echo "build-win-deps.sh: cannot fetch the source package $package" >&2
    exit 1
  )
  local source
  source=$(find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  [[ -n $source ]] || { echo "build-win-deps.sh: $package unpacked to nothing" >&2; exit 1; }
  basename "$(ls -t "$dir"/*.dsc | head -n 1)" .dsc >"$dir/version"
  echo "$source"
}

# Records that a library is built, once the files it must install exist.
stamp() {
  local package=$1 file
  shift
  for file in "$@"; do
    [[ -f $prefix/$file ]] || { echo "build-win-deps.sh: $package did not install $file" >&2; exit 1; }
  done
  cp "$work/src-$package/version" "$stamps/$package"
  echo "build-win-deps.sh: $triple: built $(cat "$stamps/$package")"
}

build_libjpeg_turbo() {
  local src
  src=$(fetch_source libjpeg-turbo)
  # SIMD as on Linux (nasm); the libjpeg 6.2 API like Debian's libjpeg62-turbo.
  cmake -S "$src" -B "$work/build-jpeg" "${cmake_common[@]}" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=ON \
    -DREQUIRE_SIMD=ON -DWITH_JPEG8=OFF -DWITH_JPEG7=OFF >"$work/jpeg-configure.log" 2>&1
  cmake --build "$work/build-jpeg" -j "$jobs" >"$work/jpeg-build.log" 2>&1
  cmake --install "$work/build-jpeg" >/dev/null
  stamp libjpeg-turbo lib/libjpeg.a include/jpeglib.h include/jconfig.h
}

build_libpng() {
  local src
  src=$(fetch_source libpng1.6)
  cmake -S "$src" -B "$work/build-png" "${cmake_common[@]}" \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -Dld-version-script=OFF -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_FILES=ON \
    >"$work/png-configure.log" 2>&1
  cmake --build "$work/build-png" -j "$jobs" >"$work/png-build.log" 2>&1
  cmake --install "$work/build-png" >/dev/null
  stamp libpng1.6 lib/libpng16.a include/png.h
}

build_giflib() {
  local src obj objects=()
  src=$(fetch_source giflib)
  # giflib builds with a plain Makefile; its library is a handful of C files.
  mkdir -p "$work/build-gif"
  for c in dgif_lib egif_lib gifalloc gif_err gif_font gif_hash openbsd-reallocarray quantize; do
    [[ -f $src/$c.c ]] || continue
    obj=$work/build-gif/$c.o
    $triple-gcc-posix -O2 -std=gnu99 -Wall -c "$src/$c.c" -I"$src" -o "$obj"
    objects+=("$obj")
  done
  rm -f "$work/build-gif/libgif.a"
  $triple-ar rcs "$work/build-gif/libgif.a" "${objects[@]}"
  install -D -m 644 "$work/build-gif/libgif.a" "$prefix/lib/libgif.a"
  install -D -m 644 "$src/gif_lib.h" "$prefix/include/gif_lib.h"
  stamp giflib lib/libgif.a include/gif_lib.h
}

build_libdeflate() {
  local src
  src=$(fetch_source libdeflate)
  # libtiff's Deflate codec uses libdeflate when it is there, as Debian's
  # libtiff does: without it the Deflate pages would differ from Linux's.
  # The PNG writer deflates with it too.
  make -C "$src" -j "$jobs" CC="$triple-gcc-posix" AR="$triple-ar" libdeflatestatic.lib \
    >"$work/deflate-build.log" 2>&1
  install -D -m 644 "$src/libdeflatestatic.lib" "$prefix/lib/libdeflate.a"
  install -D -m 644 "$src/libdeflate.h" "$prefix/include/libdeflate.h"
  stamp libdeflate lib/libdeflate.a include/libdeflate.h
}

build_tiff() {
  local src
  src=$(fetch_source tiff)
  # Only the codecs the service writes and reads: zlib with libdeflate, jpeg
  # and the built-in ones (ccitt, packbits, lzw, ...).
  cmake -S "$src" -B "$work/build-tiff" "${cmake_common[@]}" \
    -DBUILD_SHARED_LIBS=OFF -Dzlib=ON -Djpeg=ON -Djpeg12=OFF -Dold-jpeg=ON \
    -Dzstd=OFF -Dlzma=OFF -Dwebp=OFF -Djbig=OFF -Dlerc=OFF -Dlibdeflate=ON \
    -DDeflate_INCLUDE_DIR="$prefix/include" -DDeflate_LIBRARY="$prefix/lib/libdeflate.a" \
    -DDeflate_LIBRARY_RELEASE="$prefix/lib/libdeflate.a" \
    -Dpixarlog=OFF -Dcxx=OFF -Dtiff-opengl=OFF -Dtiff-tools=OFF -Dtiff-tests=OFF \
    -Dtiff-contrib=OFF -Dtiff-docs=OFF \
    -DJPEG_INCLUDE_DIR="$prefix/include" -DJPEG_LIBRARY="$prefix/lib/libjpeg.a" \
    -DJPEG_LIBRARY_RELEASE="$prefix/lib/libjpeg.a" \
    >"$work/tiff-configure.log" 2>&1
  cmake --build "$work/build-tiff" -j "$jobs" >"$work/tiff-build.log" 2>&1
  cmake --install "$work/build-tiff" >/dev/null
  stamp tiff lib/libtiff.a include/tiffio.h include/tiffconf.h
}

# On failure show the end of the log of the step that failed.
on_error() {
  local log
  log=$(ls -t "$work"/*.log 2>/dev/null | head -n 1 || true)
  [[ -n $log ]] && { echo "--- $log" >&2; tail -n 40 "$log" >&2; }
  echo "build-win-deps.sh: $triple: failed" >&2
}
trap on_error ERR

for lib in "${todo[@]}"; do
  case $lib in
    libjpeg-turbo) build_libjpeg_turbo ;;
    libpng1.6) build_libpng ;;
    giflib) build_giflib ;;
    libdeflate) build_libdeflate ;;
    tiff)
      [[ -f $stamps/libjpeg-turbo && -f $stamps/libdeflate ]] || { echo "build-win-deps.sh: tiff needs libjpeg-turbo and libdeflate" >&2; exit 1; }
      build_tiff ;;
  esac
done
echo "build-win-deps.sh: $triple: done ($prefix)"
