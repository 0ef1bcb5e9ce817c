#!/usr/bin/env bash
# Times ostrel's page conversion on 600-dpi pages against ImageMagick 6 and
# against each codec's own tool on the same pixels. See bench/README.md.
#
#   bench/run.sh [BUILD_DIR]
#
# BUILD_DIR holds the built ostrel and ostrel-make-page (default build/linux,
# or $OSTREL_BUILD). Knobs (environment): BENCH_DIR (work folder, kept),
# BENCH_RUNS (runs per measurement, best taken; 3), BENCH_KINDS ("text photo"),
# BENCH_DEPTHS ("24 8 1"), BENCH_WORDS (all ten), BENCH_A0 (1: also the A0
# memory check; 0: skip), BENCH_PEERS (1: also ImageMagick and the codec
# tools; 0: ostrel alone), BENCH_IM_LIMIT (seconds before an ImageMagick run
# is stopped; 60), BENCH_IM (1: ImageMagick among the peers; 0: the codec
# tools only), BENCH_SLOW (a run longer than this is not repeated; 10).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${OSTREL_BUILD:-$root/build/linux}}
runs=${BENCH_RUNS:-3}
kinds=${BENCH_KINDS:-text photo}
depths=${BENCH_DEPTHS:-24 8 1}
words=${BENCH_WORDS:-lzw zip t_jpeg packbits fax3 fax4 jpg png gif bmp}
with_a0=${BENCH_A0:-1}
with_peers=${BENCH_PEERS:-1}
im_limit=${BENCH_IM_LIMIT:-60}
with_im=${BENCH_IM:-1}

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

if [ "$with_peers" = 1 ]; then
  for tool in timeout tiffcp cjpeg pnmtopng pamtogif ppmtobmp bmptopnm pamflip pnmtotiff ppmtoppm ppmtopgm pamthreshold; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing (imagemagick, libtiff-tools, libjpeg-turbo-progs, netpbm)" >&2; exit 2; }
  done
fi
if [ "$with_peers" = 1 ] && [ "$with_im" = 1 ]; then
  command -v convert >/dev/null || { echo "bench: convert is missing (imagemagick; BENCH_IM=0 leaves it out)" >&2; exit 2; }
  convert -version | grep -q 'ImageMagick 6' || { echo "bench: convert is not ImageMagick 6" >&2; exit 2; }
fi
[ -x /usr/bin/time ] || { echo "bench: /usr/bin/time (GNU time) is missing" >&2; exit 2; }

work=${BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/ostrel-bench.XXXXXX")}
mkdir -p "$work"
results=$work/results.tsv
echo "bench: work folder $work" >&2

# Measures a command $runs times and prints "CPU WALL KiB" of the run with
# the least CPU time (user + system seconds; on a shared machine the wall
# clock mostly shows the other load), its wall seconds and its peak resident
# KiB. Before each run the function named by $before (if any) is called. A
# run over $slow seconds is not repeated. With $limit set, a run is stopped
# after that many seconds and counts as ">limit". "- - -" when a run fails.
before=
limit=
slow=${BENCH_SLOW:-10}
measure() {
  local best_c="" best_w="" best_m="" w u s m c i stop=()
  [ -n "$limit" ] && stop=(timeout "$limit")
  for ((i = 0; i < runs; i++)); do
    if [ -n "$before" ]; then "$before"; fi
    if ! /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "${stop[@]}" "$@" >"$work/out.txt" 2>"$work/err.txt"; then
      if [ -n "$limit" ] && grep -q 'status 124' "$work/time.txt"; then
        echo ">$limit >$limit -"
        return
      fi
      echo "bench: failed: $*" >&2
      sed 's/^/  /' "$work/err.txt" >&2
      echo "- - -"
      return
    fi
    read -r w u s m <"$work/time.txt"
    c=$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.2f", u + s }')
    if [ -z "$best_c" ] || awk -v a="$c" -v b="$best_c" 'BEGIN { exit !(a < b) }'; then
      best_c=$c
      best_w=$w
      best_m=$m
    fi
    awk -v a="$w" -v b="$slow" 'BEGIN { exit !(a > b) }' && break
  done
  echo "$best_c $best_w $best_m"
}

ratio() {  # a / b with two decimals, "-" when either is missing or b is 0; ">x" for a cut-off a
  awk -v a="$1" -v b="$2" 'BEGIN {
    if (a == "-" || b == "-" || b + 0 == 0) { print "-"; exit }
    more = substr(a, 1, 1) == ">"; if (more) a = substr(a, 2)
    printf "%s%.2f", more ? ">" : "", a / b }'
}

# ostrel's strip height for a page row of the given bytes (JPEG: multiple of 8).
rows_per_strip() {
  local bytes=$1 word=$2 r
  r=$((8192 / bytes))
  [ "$r" -lt 1 ] && r=1
  [ "$word" = t_jpeg ] && r=$(((r + 7) / 8 * 8))
  echo "$r"
}

ext_of() {
  case $1 in
    lzw | zip | t_jpeg | packbits | fax3 | fax4) echo tif ;;
    *) echo "$1" ;;
  esac
}

# One job of ostrel: settings naming the word for both profiles, and the page
# linked in as <base>_1 before every run (the service deletes it).
job=$work/job
page=
link_page() {
  rm -f "$job"_1 "$job"_1.* "$job".*
  ln "$page" "$job"_1
}
write_settings() {
  cat >"$work/settings.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sorvane]
"color_format"="$1"
"color_ext"="$(ext_of "$1")"
"bw_format"="$1"
"bw_ext"="$(ext_of "$1")"
"multipage"="false"
"color"="0"
REG
}
export OSTREL_SETTINGS=$work/settings.reg

# The peers' conversion of the same page: flip, the depth ostrel would write,
# the format and compression. Sets the array im_cmd.
imagemagick_command() {  # word depth
  local word=$1 depth=$2 truecolour=() bilevel=(-threshold 50% -type bilevel -depth 1)
  [ "$depth" != 24 ] && truecolour=(-type TrueColor -depth 8)
  im_cmd=(convert "$page" -flip)
  case $word in
    lzw) im_cmd+=(-compress LZW "TIFF:$work/im.tif") ;;
    zip) im_cmd+=(-compress Zip "TIFF:$work/im.tif") ;;
    t_jpeg) im_cmd+=("${truecolour[@]}" -compress JPEG -quality 100 "TIFF:$work/im.tif") ;;
    packbits) im_cmd+=(-compress RLE "TIFF:$work/im.tif") ;;
    fax3) im_cmd+=("${bilevel[@]}" -compress Fax "TIFF:$work/im.tif") ;;
    fax4) im_cmd+=("${bilevel[@]}" -compress Group4 "TIFF:$work/im.tif") ;;
    jpg) im_cmd+=("${truecolour[@]}" -quality 100 "JPEG:$work/im.jpg") ;;
    png) im_cmd+=("PNG:$work/im.png") ;;
    gif) im_cmd+=(-colors 256 "GIF:$work/im.gif") ;;
    bmp) im_cmd+=("BMP3:$work/im.bmp") ;;
  esac
}

# Inputs of the codec tools, made once per page outside the timing with
# netpbm: the flipped pixels uncompressed, at the depth each word writes (a
# colour page stays RGB even where its pixels are all grey, as ostrel
# writes it).
prepare_codec_inputs() {
  local src=$1 depth=$2
  bmptopnm "$src" 2>/dev/null | pamflip -tb >"$work/in.pnm"
  ppmtoppm <"$work/in.pnm" >"$work/in_rgb.ppm"
  pnmtotiff -none -color -truecolor "$work/in_rgb.ppm" >"$work/in_rgb.tif" 2>/dev/null
  if [ "$depth" = 24 ]; then
    mv "$work/in_rgb.ppm" "$work/in.pnm"
    cp "$work/in_rgb.tif" "$work/in_native.tif"
  else
    pnmtotiff -none "$work/in.pnm" >"$work/in_native.tif" 2>/dev/null
  fi
  local rgb=$work/in_rgb.ppm
  [ -f "$rgb" ] || rgb=$work/in.pnm
  ppmtobmp -bpp 24 "$rgb" >"$work/in_rgb.bmp" 2>/dev/null
  ppmtopgm "$rgb" | pamthreshold -simple -threshold 0.5 | pnmtotiff -none >"$work/in_bw.tif" 2>/dev/null
  rm -f "$work/in_rgb.ppm"
}

# The codec tool's own conversion of those pixels, with ostrel's strip
# height and predictor. Sets the array tool_cmd (empty: no such tool).
codec_command() {  # word depth width
  local word=$1 depth=$2 width=$3 bytes predictor=""
  case $depth in
    24) bytes=$((width * 3)) ;;
    8) bytes=$width ;;
    1) bytes=$(((width + 7) / 8)) ;;
  esac
  [ "$depth" != 1 ] && predictor=":2"
  local rgb_rows bw_rows
  rgb_rows=$(rows_per_strip $((width * 3)) t_jpeg)
  bw_rows=$(rows_per_strip $(((width + 7) / 8)) fax4)
  tool_cmd=()
  # shellcheck disable=SC2016 # the small scripts get their paths as arguments
  case $word in
    lzw) tool_cmd=(tiffcp -c "lzw$predictor" -r "$(rows_per_strip "$bytes" lzw)" "$work/in_native.tif" "$work/tool.tif") ;;
    zip) tool_cmd=(tiffcp -c zip -r "$(rows_per_strip "$bytes" zip)" "$work/in_native.tif" "$work/tool.tif") ;;
    t_jpeg) tool_cmd=(tiffcp -c jpeg:r:100 -r "$rgb_rows" "$work/in_rgb.tif" "$work/tool.tif") ;;
    packbits) tool_cmd=(tiffcp -c packbits -r "$(rows_per_strip "$bytes" packbits)" "$work/in_native.tif" "$work/tool.tif") ;;
    fax3) tool_cmd=(tiffcp -c g3 -r "$bw_rows" "$work/in_bw.tif" "$work/tool.tif") ;;
    fax4) tool_cmd=(tiffcp -c g4 -r "$bw_rows" "$work/in_bw.tif" "$work/tool.tif") ;;
    jpg) tool_cmd=(cjpeg -quality 100 -baseline -outfile "$work/tool.jpg" "$work/in_rgb.bmp") ;;
    png) tool_cmd=(sh -c 'exec pnmtopng "$1" >"$2"' sh "$work/in.pnm" "$work/tool.png") ;;
    gif) [ "$depth" != 24 ] && tool_cmd=(sh -c 'exec pamtogif "$1" >"$2"' sh "$work/in.pnm" "$work/tool.gif") ;;
    bmp) tool_cmd=(sh -c 'exec ppmtobmp "$1" >"$2"' sh "$work/in.pnm" "$work/tool.bmp") ;;
  esac
  return 0
}

codec_name() {
  case $1 in
    lzw | zip | t_jpeg | packbits | fax3 | fax4) echo tiffcp ;;
    jpg) echo cjpeg ;;
    png) echo pnmtopng ;;
    gif) echo pamtogif ;;
    bmp) echo ppmtobmp ;;
  esac
}

width=${BENCH_WIDTH:-4960}
height=${BENCH_HEIGHT:-7016}
printf 'page\tword\tostrel_cpu\tostrel_wall\tostrel_KiB\tostrel_bytes\tim_cpu\tim_wall\tim_KiB\tim_over_ostrel\ttool\ttool_cpu\ttool_wall\ttool_KiB\tostrel_over_tool\n' >"$results"
line='%-10s %-9s %6s %6s %6s %10s | %7s %7s %7s %7s | %-9s %6s %6s %7s %6s\n'
# shellcheck disable=SC2059
printf "$line" page word cpu wall KiB bytes im_cpu im_wall im_KiB im/os tool cpu wall KiB os/tool
for kind in $kinds; do
  for depth in $depths; do
    page=$work/a4_${kind}_${depth}.bmp
    [ -f "$page" ] || "$make_page" --kind "$kind" --depth "$depth" --width "$width" --height "$height" --dpi 600 "$page"
    [ "$with_peers" = 1 ] && prepare_codec_inputs "$page" "$depth"
    for word in $words; do
      write_settings "$word"
      before=link_page
      read -r os_c os_w os_m < <(measure "$ostrel" "$job" 1)
      out=$(find "$work" -maxdepth 1 -name 'job_1.*' | head -n1)
      os_bytes=$([ -n "$out" ] && stat -c %s "$out" || echo -)
      before=
      im_c=- im_w=- im_m=- tool=- tool_c=- tool_w=- tool_m=-
      if [ "$with_peers" = 1 ]; then
        if [ "$with_im" = 1 ]; then
          imagemagick_command "$word" "$depth"
          read -r im_c im_w im_m < <(limit=$im_limit measure "${im_cmd[@]}")
        fi
        codec_command "$word" "$depth" "$width"
        if [ ${#tool_cmd[@]} -gt 0 ]; then
          tool=$(codec_name "$word")
          read -r tool_c tool_w tool_m < <(measure "${tool_cmd[@]}")
        fi
      fi
      im_ratio=$(ratio "$im_c" "$os_c")
      tool_ratio=$(ratio "$os_c" "$tool_c")
      printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "${kind}_$depth" "$word" "$os_c" "$os_w" \
        "$os_m" "$os_bytes" "$im_c" "$im_w" "$im_m" "$im_ratio" "$tool" "$tool_c" "$tool_w" "$tool_m" "$tool_ratio" >>"$results"
      # shellcheck disable=SC2059
      printf "$line" "${kind}_$depth" "$word" "$os_c" "$os_w" "$os_m" "$os_bytes" "$im_c" "$im_w" "$im_m" "$im_ratio" \
        "$tool" "$tool_c" "$tool_w" "$tool_m" "$tool_ratio"
    done
    rm -f "$work"/in_* "$work"/in.pnm "$work"/im.* "$work"/tool.*
  done
done

if [ "$with_a0" = 1 ]; then
  # The memory check: an A0 page at 600 dpi is 1.7 GB of colour pixels; the
  # service holds rows, never the page.
  echo
  printf '%-12s %-9s %6s %6s %7s %12s\n' page word cpu wall KiB bytes
  for spec in "text 1" "photo 24"; do
    read -r kind depth <<<"$spec"
    page=$work/a0_${kind}_${depth}.bmp
    [ -f "$page" ] || "$make_page" --kind "$kind" --depth "$depth" --width 19866 --height 28087 --dpi 600 "$page"
    for word in bmp lzw; do
      write_settings "$word"
      before=link_page
      read -r os_c os_w os_m < <(runs=1 measure "$ostrel" "$job" 1)
      out=$(find "$work" -maxdepth 1 -name 'job_1.*' | head -n1)
      os_bytes=$([ -n "$out" ] && stat -c %s "$out" || echo -)
      printf '%-12s %-9s %6s %6s %7s %12s\n' "a0_${kind}_$depth" "$word" "$os_c" "$os_w" "$os_m" "$os_bytes"
      printf '%s\t%s\t%s\t%s\t%s\t%s\t-\t-\t-\t-\t-\t-\t-\t-\t-\n' "a0_${kind}_$depth" "$word" "$os_c" "$os_w" "$os_m" \
        "$os_bytes" >>"$results"
      rm -f "$job"_1.*
    done
    rm -f "$page"
  done
fi
rm -f "$job"_1 "$job"_1.* "$job".*
echo "bench: results in $results" >&2
