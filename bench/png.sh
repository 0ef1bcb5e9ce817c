#!/usr/bin/env bash
# Times ostrel's PNG word against `pnmtopng -compression 6` on the same
# 600-dpi pages, the two taking turns in one run, and checks every file
# ostrel wrote: pngcheck reads it and libpng (pngtopnm) decodes it to the
# page's pixels. See bench/README.md.
#
#   bench/png.sh [BUILD_DIR]
#
# BUILD_DIR holds the built ostrel and ostrel-make-page (default build/linux,
# or $OSTREL_BUILD). Knobs (environment): BENCH_DIR (work folder, kept),
# BENCH_RUNS (turns per page, best taken; 5), BENCH_PAGES ("photo_24 text_24
# photo_8 text_8 photo_1 text_1"), BENCH_WIDTH and BENCH_HEIGHT (4960 x 7016),
# BENCH_CPUS (a taskset CPU list both programs run on, e.g. 0; default all).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${OSTREL_BUILD:-$root/build/linux}}
runs=${BENCH_RUNS:-5}
pages=${BENCH_PAGES:-photo_24 text_24 photo_8 text_8 photo_1 text_1}
width=${BENCH_WIDTH:-4960}
height=${BENCH_HEIGHT:-7016}
pin=()
[ -n "${BENCH_CPUS:-}" ] && pin=(taskset -c "$BENCH_CPUS")

find_program() {
  local found
  found=$(find "$build" -name "$1" -type f -perm -u+x 2>/dev/null | head -n1)
  [ -n "$found" ] || { echo "bench: $1 not found under $build (cmake --build $build --target ostrel ostrel-make-page)" >&2; exit 2; }
  echo "$found"
}
ostrel=$(find_program ostrel)
make_page=$(find_program ostrel-make-page)
for tool in pnmtopng pngtopnm bmptopnm pamflip ppmtoppm pngcheck; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (netpbm, pngcheck)" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "bench: /usr/bin/time (GNU time) is missing" >&2; exit 2; }

work=${BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/ostrel-png.XXXXXX")}
mkdir -p "$work"
echo "bench: work folder $work" >&2
job=$work/job
cat >"$work/settings.reg" <<'REG'
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\Sorvane]
"color_format"="png"
"color_ext"="png"
"bw_format"="png"
"bw_ext"="png"
"multipage"="false"
"color"="0"
REG
export OSTREL_SETTINGS=$work/settings.reg

# One timed run: prints "CPU WALL KiB" (CPU = user + system seconds).
timed() {
  "${pin[@]}" /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt" || {
    echo "bench: failed: $*" >&2
    cat "$work/err.txt" >&2
    exit 1
  }
  local w u s m
  read -r w u s m <"$work/time.txt"
  awk -v w="$w" -v u="$u" -v s="$s" -v m="$m" 'BEGIN { printf "%.2f %.2f %d\n", u + s, w, m }'
}
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a + 0 < b + 0) ? a : b }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b + 0 == 0) print "-"; else printf "%.2f", a / b }'; }

printf '%-9s %6s %6s %6s %10s | %6s %6s %6s %10s | %7s %7s %7s\n' \
  page cpu wall KiB bytes tool_cpu wall KiB bytes cpu/tool wall/tool size/tool
for name in $pages; do
  kind=${name%_*}
  depth=${name##*_}
  page=$work/a4_$name.bmp
  [ -f "$page" ] || "$make_page" --kind "$kind" --depth "$depth" --width "$width" --height "$height" --dpi 600 "$page"
  # The page as ostrel writes it (upside down), for pnmtopng and the check.
  bmptopnm "$page" 2>/dev/null | pamflip -tb >"$work/in.pnm"
  os_c="" os_w="" os_m="" tool_c="" tool_w="" tool_m=""
  for ((i = 0; i < runs; i++)); do
    rm -f "$job"_1 "$job"_1.*
    ln "$page" "$job"_1
    read -r c w m < <(timed "$ostrel" "$job" 1)
    os_c=$(min "$c" "$os_c") os_w=$(min "$w" "$os_w") os_m=$(min "$m" "$os_m")
    read -r c w m < <(timed sh -c 'exec pnmtopng -compression 6 "$1" >"$2"' sh "$work/in.pnm" "$work/tool.png")
    tool_c=$(min "$c" "$tool_c") tool_w=$(min "$w" "$tool_w") tool_m=$(min "$m" "$tool_m")
  done
  out=$job"_1.png"
  [ -f "$out" ] || { echo "bench: ostrel wrote no $out" >&2; exit 1; }
  pngcheck -q "$out" >/dev/null || { echo "bench: pngcheck rejects $out" >&2; pngcheck "$out" >&2; exit 1; }
  pngtopnm "$out" | ppmtoppm | cmp -s - <(ppmtoppm <"$work/in.pnm") ||
    { echo "bench: $out does not decode to the page's pixels" >&2; exit 1; }
  os_b=$(stat -c %s "$out")
  tool_b=$(stat -c %s "$work/tool.png")
  printf '%-9s %6s %6s %6s %10s | %6s %6s %6s %10s | %7s %7s %7s\n' "$name" "$os_c" "$os_w" "$os_m" "$os_b" \
    "$tool_c" "$tool_w" "$tool_m" "$tool_b" "$(ratio "$os_c" "$tool_c")" "$(ratio "$os_w" "$tool_w")" \
    "$(ratio "$os_b" "$tool_b")"
  rm -f "$work/in.pnm" "$work/tool.png" "$job"_1 "$job"_1.*
done
