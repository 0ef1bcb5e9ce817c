#!/usr/bin/env bash
# Runs a Windows test program under Wine with drive D: mapped to a fresh
# scratch folder, and takes the mapping away afterwards (an earlier mapping
# of D: is put back).
#   with-drive-d.sh <wine runner> <program.exe> [arguments...]
set -euo pipefail

runner="$1"
shift
prefix="${WINEPREFIX:-$HOME/.wine}"
if [ ! -d "$prefix/dosdevices" ]; then
  echo "with-drive-d.sh: no Wine prefix at $prefix" >&2
  exit 1
fi

scratch="$(mktemp -d "${TMPDIR:-/tmp}/kestrune-drive-d.XXXXXX")"
link="$prefix/dosdevices/d:"
saved=""
if [ -L "$link" ]; then
  saved="$(readlink "$link")"
elif [ -e "$link" ]; then
  echo "with-drive-d.sh: $link is not a symbolic link; leaving it alone" >&2
  rm -rf "$scratch"
  exit 1
fi

restore() {
  rm -f "$link"
  if [ -n "$saved" ]; then ln -s "$saved" "$link"; fi
  rm -rf "$scratch"
}
trap restore EXIT

ln -sfn "$scratch" "$link"
status=0
"$runner" "$@" || status=$?
exit "$status"
