#!/usr/bin/env bash
# A whole job on all cores: ten 600-dpi A4 colour pages (five text, five
# photo) to LZW, timed against tiffcp converting the same pages one after
# the other, and the same job on 1, 2 and all cores (taskset). See
# bench/README.md.
#
#   bench/job.sh [BUILD_DIR]
#
# BUILD_DIR holds the built ostrel and ostrel-make-page (default build/linux,
# or $OSTREL_BUILD). Knobs: BENCH_DIR (work folder, kept), BENCH_RUNS (runs
# per figure, best taken; 3), BENCH_WORD (lzw), BENCH_WIDTH and BENCH_HEIGHT
# (4960 x 7016, A4 at 600 dpi).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${OSTREL_BUILD:-$root/build/linux}}
runs=${BENCH_RUNS:-3}
word=${BENCH_WORD:-lzw}
width=${BENCH_WIDTH:-4960}
height=${BENCH_HEIGHT:-7016}

find_program() {
  local found
  found=$(find "$build" -name "$1" -type f -perm -u+x 2>/dev/null | head -n1)
  [[ -n $found ]] || { echo "bench: $1 not found under $build" >&2; exit 2; }
  echo "$found"
}
ostrel=$(find_program ostrel)
make_page=$(find_program ostrel-make-page)
for tool in tiffcp bmptopnm pamflip pnmtotiff taskset; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (libtiff-tools, netpbm, util-linux)" >&2; exit 2; }
done
[[ -x /usr/bin/time ]] || { echo "bench: /usr/bin/time (GNU time) is missing" >&2; exit 2; }

work=${BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/ostrel-job.XXXXXX")}
mkdir -p "$work/pages" "$work/job" "$work/tool"
echo "bench: work folder $work" >&2

cat >"$work/settings.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sorvane]
"color_format"="$word"
"color_ext"="tif"
"bw_format"="$word"
"bw_ext"="tif"
REG
export OSTREL_SETTINGS=$work/settings.reg

# The pages, and the same pixels as uncompressed TIFF for tiffcp.
rows=$((8192 / (width * 3)))
((rows < 1)) && rows=1
for i in $(seq 10); do
  kind=text
  ((i % 2 == 0)) && kind=photo
  [[ -f $work/pages/job_$i ]] || "$make_page" --kind "$kind" --depth 24 --width "$width" --height "$height" --dpi 600 "$work/pages/job_$i"
  [[ -f $work/pages/in_$i.tif ]] ||
    bmptopnm "$work/pages/job_$i" 2>/dev/null | pamflip -tb | pnmtotiff -none -color -truecolor >"$work/pages/in_$i.tif" 2>/dev/null
done

restore_pages() {
  rm -f "$work"/job/*
  for i in $(seq 10); do cp "$work/pages/job_$i" "$work/job/job_$i"; done
}

tiffcp_all() {
  for i in $(seq 10); do tiffcp -c "$word:2" -r "$rows" "$work/pages/in_$i.tif" "$work/tool/out_$i.tif"; done
}

# Best wall time of $runs runs, with the peak resident KiB of that run.
best() {
  local best_w="" best_m="" w m
  for ((r = 0; r < runs; r++)); do
    [[ $1 == restore ]] && restore_pages
    # Every run starts with nothing waiting to be written back: neither the
    # pages just copied in nor the files of the run before it.
    sync
    /usr/bin/time -f "%e %M" -o "$work/time.txt" "${@:2}" >/dev/null 2>&1
    read -r w m <"$work/time.txt"
    if [[ -z $best_w ]] || awk -v a="$w" -v b="$best_w" 'BEGIN { exit !(a < b) }'; then
      best_w=$w
      best_m=$m
    fi
  done
  echo "$best_w $best_m"
}

export -f tiffcp_all
export work word rows
all=$(nproc)
read -r tool_w tool_m < <(best keep bash -c tiffcp_all)
printf '%-28s %8s s %8s KiB\n' "tiffcp, pages in turn" "$tool_w" "$tool_m"
for cores in 1 2 "$all"; do
  cpus=$(seq -s, 0 $((cores - 1)))
  read -r w m < <(best restore taskset -c "$cpus" "$ostrel" "$work/job/job" 10)
  printf '%-28s %8s s %8s KiB   %s x tiffcp\n' "ostrel on $cores core(s)" "$w" "$m" \
    "$(awk -v a="$w" -v b="$tool_w" 'BEGIN { printf "%.2f", a / b }')"
  [[ $cores == "$all" ]] && break
done
