#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test ostrel and
# Kestrune: compilers, the image libraries, GoogleTest, the MinGW-w64 cross
# compilers, Wine with a virtual X display, the tools for cross-building the
# Windows libraries from Debian's source packages, the peer tools of the
# benchmarks, and PAPPL and CUPS for the printer application. Safe to run
# again: it only installs what is missing.
set -euo pipefail

packages=(
  cmake ninja-build pkg-config g++ python3
  libtiff-dev libjpeg62-turbo-dev libpng-dev zlib1g-dev libgif-dev libdeflate-dev
  libgtest-dev libgmock-dev googletest
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64
  mingw-w64-tools libz-mingw-w64-dev
  wine64 xvfb xauth xdotool
  dpkg-dev nasm
  imagemagick libjpeg-turbo-progs libtiff-tools netpbm
  # ostrel-printer: PAPPL, and CUPS with its filters and ipptool for its tests
  libpappl-dev cups cups-client cups-filters ghostscript cups-ipp-utils curl
)

if [[ $(id -u) -ne 0 ]]; then
  echo "install-deps.sh: must run as root (it installs Debian packages)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive

# Debian's source packages (apt-get source) need a deb-src entry. Mirror the
# binary entries of debian.sources when no source entry exists yet.
has_deb_src() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $f ]] && grep -Eq '^[[:space:]]*deb-src[[:space:]]' "$f" && return 0
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] && grep -Eiq '^Types:.*deb-src' "$f" && return 0
  done
  return 1
}

need_update=0
if ! has_deb_src; then
  main_sources=/etc/apt/sources.list.d/debian.sources
  if [[ ! -f $main_sources ]]; then
    echo "install-deps.sh: no deb-src entry and no $main_sources to mirror" >&2
    exit 1
  fi
  tmp=$(mktemp /etc/apt/sources.list.d/.ostrel-src.XXXXXX)
  sed -E 's/^Types:.*/Types: deb-src/I' "$main_sources" >"$tmp"
  chmod 644 "$tmp"
  mv "$tmp" /etc/apt/sources.list.d/debian-src.sources
  echo "install-deps.sh: added /etc/apt/sources.list.d/debian-src.sources"
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [[ $status == installed ]] || missing+=("$p")
done

if (( ${#missing[@]} == 0 && need_update == 0 )); then
  echo "install-deps.sh: everything is installed"
  exit 0
fi

apt-get update -q
if (( ${#missing[@]} > 0 )); then
  echo "install-deps.sh: installing ${missing[*]}"
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
