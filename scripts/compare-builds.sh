#!/usr/bin/env bash
# The Linux build and the Windows 64-bit build (under Wine) convert the same
# job of three pages (24, 8 and 1 bit) to the same files, byte for byte, for
# every format word. Expects a Wine prefix and display from wine-env.sh.
#   compare-builds.sh LINUX_BUILD_DIR WIN64_BUILD_DIR
set -euo pipefail

linux_build=$1
win_build=$2
wine=${WINE:-/usr/lib/wine/wine64}

find_program() { find "$1" -name "$2" -type f | head -n1; }
ostrel_linux=$(find_program "$linux_build" ostrel)
ostrel_win=$(find_program "$win_build" ostrel.exe)
make_page=$(find "$linux_build" -name ostrel-make-page -type f -perm -u+x | head -n1)
[[ -x $ostrel_linux && -f $ostrel_win && -x $make_page ]] || {
  echo "compare-builds: programs not found in $linux_build and $win_build" >&2
  exit 1
}

# A blank in the folder name makes Wine quote the base path on the command
# line it builds, as the spooler side does.
work=$(mktemp -d "/tmp/ostrel compare.XXXXXX")
trap 'rm -rf "$work"' EXIT

make_pages() {
  "$make_page" --kind photo --depth 24 --width 301 --height 203 --dpi 150 "$1/job_1"
  "$make_page" --kind photo --depth 8 --width 299 --height 201 --dpi 300 "$1/job_2"
  "$make_page" --kind text --depth 1 --width 403 --height 157 --dpi 200 "$1/job_3"
}

reg_key='HKLM\SOFTWARE\Sorvane'
failures=0
checked=0
for pair in lzw:zip t_jpeg:packbits jpg:fax3 png:fax4 gif:bmp bmp:gif zip:lzw packbits:t_jpeg fax4:png; do
  colour=${pair%%:*}
  bw=${pair##*:}
  for colour_option in 0 1; do
    [[ $colour_option == 1 && $colour != gif && $bw != gif ]] && continue
    mkdir -p "$work/linux" "$work/win"
    make_pages "$work/linux"
    make_pages "$work/win"

    cat >"$work/settings.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sorvane]
"color_format"="$colour"
"color_ext"="c"
"bw_format"="$bw"
"bw_ext"="b"
"color"="$colour_option"
REG
    OSTREL_SETTINGS="$work/settings.reg" "$ostrel_linux" "$work/linux/job" 3

    "$wine" reg delete "$reg_key" /f /reg:32 >/dev/null 2>&1 || true
    for value in color_format:$colour color_ext:c bw_format:$bw bw_ext:b color:$colour_option; do
      "$wine" reg add "$reg_key" /v "${value%%:*}" /t REG_SZ /d "${value#*:}" /f /reg:32 >/dev/null
    done
    "$wine" "$ostrel_win" "Z:${work//\//\\}\\win\\job" 3
    wineserver -w 2>/dev/null || true

    for f in job_1.c job_2.b job_3.b; do
      checked=$((checked + 1))
      if [[ ! -f $work/linux/$f ]] || ! cmp -s "$work/linux/$f" "$work/win/$f"; then
        echo "DIFFERENT: $colour/$bw color=$colour_option $f" >&2
        failures=$((failures + 1))
      fi
    done
    rm -rf "$work/linux" "$work/win"
  done
done
"$wine" reg delete "$reg_key" /f /reg:32 >/dev/null 2>&1 || true

echo "compare-builds: $checked files compared, $failures different"
[[ $failures -eq 0 ]]
