#!/usr/bin/env bash
# Peak memory and time of the service on hostile pages and on large
# run-length pages, each a one-page job (ostrel <base> 1):
#
#   - the small hostile pages of service/imaging/testdata/hostile (headers
#     that claim huge pictures, a JPEG closed early by its end marker): each
#     must be refused, with its Load File ERROR record, quickly and in
#     little memory, and must leave no output;
#   - a 1 KB RLE8 bitmap that claims 20000 x 20000 and ends its bitmap at
#     once: a valid, blank picture of that size, converted as such;
#   - legitimate RLE8 pages (600-dpi A0 and A4, runs on every row): A0 to
#     LZW TIFF (rows in file order), A4 to BMP (rows in reverse file order)
#     and to GIF (the page read twice).
#
#   bench/hostile.sh [BUILD_DIR]
#
# BUILD_DIR holds the built ostrel (default build/linux, or $OSTREL_BUILD).
# Knobs (environment): BENCH_DIR (work folder, kept), BENCH_A0 (1; 0 skips
# the A0 page). Needs GNU time (/usr/bin/time) and python3.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${OSTREL_BUILD:-$root/build/linux}}
fixtures=$root/service/imaging/testdata/hostile

ostrel=$(find "$build" -name ostrel -type f -perm -u+x 2>/dev/null | head -n1)
if [ -z "$ostrel" ]; then
  echo "bench: ostrel not found under $build; build it first (cmake --build $build --target ostrel)" >&2
  exit 2
fi
[ -x /usr/bin/time ] || { echo "bench: /usr/bin/time (GNU time) is missing" >&2; exit 2; }
command -v python3 >/dev/null || { echo "bench: python3 is missing" >&2; exit 2; }

work=${BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/ostrel-bench-hostile.XXXXXX")}
mkdir -p "$work/pages" "$work/job"
echo "bench: work folder $work" >&2
job=$work/job/job

# RLE8 bitmaps: "runs" has runs of 255 pixels over every row (grey levels
# changing by row and run); "blank" ends its bitmap after its first code.
rle8() {  # kind width height path
  [ -f "$4" ] && return
  python3 - "$@" <<'PY'
import struct, sys
kind, width, height, path = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
palette = b"".join(bytes((k, k, k, 0)) for k in range(256))
with open(path + ".data", "wb") as data:
    if kind == "blank":
        data.write(b"\x00\x01")
    else:
        for y in range(height):
            row = bytearray()
            x = k = 0
            while x < width:
                n = min(255, width - x)
                row += bytes((n, (y // 64 + k * 16) % 256))
                x += n
                k += 1
            data.write(bytes(row) + b"\x00\x00")
        data.write(b"\x00\x01")
size = __import__("os").path.getsize(path + ".data")
info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 1, size, 23622, 23622, 256, 0)
offset = 14 + len(info) + len(palette)
with open(path, "wb") as out:
    out.write(b"BM" + struct.pack("<IHHI", offset + size, 0, 0, offset) + info + palette)
    with open(path + ".data", "rb") as data:
        while chunk := data.read(1 << 20):
            out.write(chunk)
__import__("os").remove(path + ".data")
PY
}

cat >"$work/settings.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sorvane]
"color_format"="lzw"
"color_ext"="tif"
"bw_format"="lzw"
"bw_ext"="tif"
"is_log_file"="true"
"log_file"="$work/job.log"
REG
export OSTREL_SETTINGS=$work/settings.reg

set_word() {  # word ext
  sed -i -e "s/^\"bw_format\"=.*/\"bw_format\"=\"$1\"/" -e "s/^\"bw_ext\"=.*/\"bw_ext\"=\"$2\"/" \
    -e "s/^\"color_format\"=.*/\"color_format\"=\"$1\"/" -e "s/^\"color_ext\"=.*/\"color_ext\"=\"$2\"/" \
    "$work/settings.reg"
}

# One run: the page as the job's page 1, then what became of it.
run_page() {  # page word ext
  local page=$1 word=$2 ext=$3 t m outcome bytes
  set_word "$word" "$ext"
  rm -f "$work/job/"* "$work/job.log"
  ln -s "$page" "${job}_1"
  if ! /usr/bin/time -f "%e %M" -o "$work/time.txt" "$ostrel" "$job" 1 >"$work/out.txt" 2>"$work/err.txt"; then
    echo "bench: ostrel failed on $page" >&2
    sed 's/^/  /' "$work/err.txt" >&2
  fi
  read -r t m <"$work/time.txt"
  if [ -f "${job}_1.$ext" ]; then
    bytes=$(stat -c %s "${job}_1.$ext")
    outcome="written, $(awk -v b="$bytes" 'BEGIN { printf "%.1f MB", b / 1e6 }')"
  else
    # The log is UTF-16LE: the reason of the Load File ERROR record.
    outcome=$(iconv -f UTF-16LE -t UTF-8 "$work/job.log" 2>/dev/null | tr -d '\r' |
      sed -n 's/^Load File ERROR = .* (\(.*\))$/refused: \1/p' | head -n1)
    [ -n "$outcome" ] || outcome="no output, no record"
  fi
  printf "%s\t%s\t%s\t%s\t%.1f\t%s\n" "$(basename "$page")" "$(stat -L -c %s "$page")" "$word" "$t" \
    "$(awk -v k="$m" 'BEGIN { print k / 1024 }')" "$outcome"
  rm -f "$work/job/"*
}

rle8 blank 20000 20000 "$work/pages/rle8-blank-20000.bmp"
rle8 runs 4960 7016 "$work/pages/rle8-a4.bmp"
[ "${BENCH_A0:-1}" = 0 ] || rle8 runs 19866 28087 "$work/pages/rle8-a0.bmp"

printf "page\tbytes\tword\tseconds\tpeak MiB\toutcome\n"
for page in rle8-claims-46340.bmp png-claims-30000.png jpeg-claims-20000.jpg jpeg-early-eoi.jpg; do
  run_page "$fixtures/$page" lzw tif
done
run_page "$work/pages/rle8-blank-20000.bmp" lzw tif
[ "${BENCH_A0:-1}" = 0 ] || run_page "$work/pages/rle8-a0.bmp" lzw tif
run_page "$work/pages/rle8-a4.bmp" bmp bmp
run_page "$work/pages/rle8-a4.bmp" gif gif
