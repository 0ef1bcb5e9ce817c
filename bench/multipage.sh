#!/usr/bin/env bash
# Times the joining of a job's TIFF pages into one multipage file: a 20-page
# fax4 job (300 dpi A4 text pages, 1 bit) and a 20-page LZW colour job
# (200 dpi A4 photo pages, 24 bits).
#
#   bench/multipage.sh [BUILD_DIR]
#
# For each job: ostrel with multipage on (pages converted and joined) and
# off (pages converted only), and the joining alone: a job whose pages 2 to
# N wait as ready page files (the single-page outputs of the run without
# multipage) and whose page 1 is a tiny bitmap, so that nearly all of the
# run is the joining. The peer is tiffcp joining the same single-page files
# into one file (it decodes and encodes every page); tiffcp gets pages 2
# to N, like the run that joins alone. The joined file of
# ostrel is checked page by page against the single-page files (tiffcmp).
#
# BUILD_DIR holds the built ostrel and ostrel-make-page (default build/linux,
# or $OSTREL_BUILD). Knobs (environment): BENCH_DIR (work folder, kept),
# BENCH_RUNS (runs per measurement, best taken; 3), BENCH_PAGES (20).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${OSTREL_BUILD:-$root/build/linux}}
runs=${BENCH_RUNS:-3}
pages=${BENCH_PAGES:-20}

find_program() {
  local found
  found=$(find "$build" -name "$1" -type f -perm -u+x 2>/dev/null | head -n1)
  if [ -z "$found" ]; then
    echo "bench: $1 not found under $build; build it first (cmake --build $build --target ostrel ostrel-make-page)" >&2
    exit 2
  fi
  echo "$found"
}
ostrel=$(find_program ostrel)
make_page=$(find_program ostrel-make-page)
for tool in tiffcp tiffcmp tiffinfo; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (libtiff-tools)" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "bench: /usr/bin/time (GNU time) is missing" >&2; exit 2; }

work=${BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/ostrel-bench-multipage.XXXXXX")}
mkdir -p "$work/pages" "$work/job"
echo "bench: work folder $work" >&2
job=$work/job/job

# best SECONDS and the peak KiB of that run, over $runs runs; before each run
# the function named by $before is called.
before=
measure() {
  local best_t="" best_m="" t m i
  for ((i = 0; i < runs; i++)); do
    if [ -n "$before" ]; then "$before"; fi
    if ! /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >"$work/out.txt" 2>"$work/err.txt"; then
      echo "bench: failed: $*" >&2
      sed 's/^/  /' "$work/err.txt" >&2
      echo "- -"
      return
    fi
    read -r t m <"$work/time.txt"
    if [ -z "$best_t" ] || awk -v a="$t" -v b="$best_t" 'BEGIN { exit !(a < b) }'; then
      best_t=$t
      best_m=$m
    fi
  done
  echo "$best_t $best_m"
}

write_settings() {  # word multipage
  cat >"$work/settings.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sorvane]
"color_format"="$1"
"color_ext"="tif"
"bw_format"="$1"
"bw_ext"="tif"
"multipage"="$2"
REG
}
export OSTREL_SETTINGS=$work/settings.reg

kind=
link_pages() {  # the page bitmaps of $kind as the job's pages (ostrel deletes them)
  rm -f "$work/job/"*
  for ((i = 1; i <= pages; i++)); do ln "$work/pages/$kind-$i.bmp" "${job}_$i"; done
}

make_pages() {  # kind depth width height dpi
  for ((i = 1; i <= pages; i++)); do
    [ -f "$work/pages/$1-$i.bmp" ] && continue
    "$make_page" --kind "$1" --depth "$2" --width "$3" --height "$4" --dpi "$5" "$work/pages/$1-$i.bmp"
  done
}

printf "job\tmultipage on (s)\tmultipage off (s)\tjoining alone (s)\ttiffcp join (s)\tpeak KiB on/off/joining\tjoined MB\n"
singles_of=
link_ready_pages() {  # page 1 tiny, pages 2..N ready page files
  rm -f "$work/job/"*
  ln "$work/pages/tiny.bmp" "${job}_1"
  for ((i = 2; i <= pages; i++)); do ln "$singles_of/job_$i.tif" "${job}_$i.tmp"; done
}

run_job() {  # name kind depth width height dpi word
  local name=$1 word=$7 on off join_s peer joined_mb
  kind=$2
  make_pages "$2" "$3" "$4" "$5" "$6"

  write_settings "$word" false
  before=link_pages
  read -r off off_m < <(measure "$ostrel" "$job" "$pages")
  # Keep the single pages of the last run for the peer and the check.
  mkdir -p "$work/single-$name"
  mv "$work/job/"job_*.tif "$work/single-$name/"

  write_settings "$word" true
  read -r on on_m < <(measure "$ostrel" "$job" "$pages")
  cp "$job.tif" "$work/joined-$name.tif"

  [ -f "$work/pages/tiny.bmp" ] || "$make_page" --kind text --depth 1 --width 8 --height 8 --dpi 300 "$work/pages/tiny.bmp"
  singles_of=$work/single-$name
  before=link_ready_pages
  read -r join_s join_m < <(measure "$ostrel" "$job" "$pages")

  singles=()
  for ((i = 1; i <= pages; i++)); do singles+=("$work/single-$name/job_$i.tif"); done
  # The peer joins the same ready pages as the run that joins alone.
  before=
  read -r peer _ < <(measure tiffcp "${singles[@]:1}" "$work/tiffcp-$name.tif")

  # The joined file holds every page with the pixels of its single file.
  [ "$(tiffinfo "$work/joined-$name.tif" 2>/dev/null | grep -c 'Page Number')" = "$pages" ] ||
    { echo "bench: $name: the joined file does not hold $pages pages" >&2; exit 1; }
  for ((i = 1; i <= pages; i++)); do
    tiffcp -c none "$work/joined-$name.tif,$((i - 1))" "$work/page.tif" 2>/dev/null
    tiffcp -c none "${singles[$((i - 1))]}" "$work/single.tif" 2>/dev/null
    tiffcmp -t "$work/page.tif" "$work/single.tif" >/dev/null ||
      { echo "bench: $name: page $i differs from its single file" >&2; exit 1; }
  done

  joined_mb=$(awk -v b="$(stat -c %s "$work/joined-$name.tif")" 'BEGIN { printf "%.1f", b / 1048576 }')
  printf "%s\t%s\t%s\t%s\t%s\t%s/%s/%s\t%s\n" "$name" "$on" "$off" "$join_s" "$peer" "$on_m" "$off_m" "$join_m" "$joined_mb"
}

run_job fax4-text text 1 2480 3508 300 fax4
run_job lzw-photo photo 24 1654 2339 200 lzw
