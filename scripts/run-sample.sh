#!/usr/bin/env bash
# Builds ostrel for Linux and runs it on a sample print job: four page
# bitmaps of different depths, settings in a registry export file, a
# receiver that prints what the service announces, and a diagnostic log.
# Shows the files the job made.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# A folder of its own: the test command's build keeps its own options.
build=${OSTREL_BUILD_ROOT:-$root/build}/sample

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_TESTS=OFF >/dev/null
cmake --build "$build" --target ostrel ostrel-receiver ostrel-make-page

bin=$build
ostrel=$(find "$bin" -name ostrel -type f -perm -u+x | head -n1)
receiver=$(find "$bin" -name ostrel-receiver -type f -perm -u+x | head -n1)
make_page=$(find "$bin" -name ostrel-make-page -type f -perm -u+x | head -n1)

job=${OSTREL_SAMPLE_DIR:-/tmp/ostrel-sample}
rm -rf "$job"
mkdir -p "$job"

# The spooler side's part: one bitmap per page, named <base>_<i>.
"$make_page" --kind photo --depth 24 --width 850 --height 1100 --dpi 100 "$job/letter_1"
"$make_page" --kind text --depth 8 --width 850 --height 1100 --dpi 100 "$job/letter_2"
"$make_page" --kind text --depth 1 --width 1700 --height 2200 --dpi 200 "$job/letter_3"
"$make_page" --kind photo --depth 32 --width 850 --height 1100 --dpi 100 "$job/letter_4"

cat >"$job/settings.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sorvane]
"color_format"="jpg"
"color_ext"="jpg"
"bw_format"="fax4"
"bw_ext"="tif"
"multipage"="false"
"WM_FORM_NAME"="ostrel sample"
"current_jobid"="7"
"is_log_file"="true"
"log_file"="$job/ostrel.log"
REG

echo "== page bitmaps"
ls -l "$job"/letter_*

"$receiver" --until-end "ostrel sample" >"$job/receiver.jsonl" 2>"$job/receiver.err" &
receiver_pid=$!
for _ in $(seq 50); do grep -q listening "$job/receiver.err" 2>/dev/null && break; sleep 0.1; done

echo "== ostrel \"$job/letter\" 4"
OSTREL_SETTINGS="$job/settings.reg" "$ostrel" "$job/letter" 4
wait "$receiver_pid" || true

echo "== files made (the page bitmaps are gone once converted)"
ls -l "$job"
echo "== what the receiver was told"
cat "$job/receiver.jsonl"
echo "== diagnostic log (UTF-16LE)"
iconv -f UTF-16LE -t UTF-8 "$job/ostrel.log"
