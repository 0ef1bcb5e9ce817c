#!/usr/bin/env bash
# What a receiver that has stopped answering costs a job: an 8-page job is
# timed with a working receiver, with no receiver at all, and with a
# receiver that is listening but stopped (SIGSTOP), so that it never reads.
#
#   bench/stalled-receiver.sh [BUILD_DIR]
#
# BUILD_DIR holds the built ostrel, ostrel-receiver and ostrel-make-page
# (default build/linux, or $OSTREL_BUILD). BENCH_PAGES sets the page count (8).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${OSTREL_BUILD:-$root/build/linux}}
pages=${BENCH_PAGES:-8}

find_program() {
  local found
  found=$(find "$build" -name "$1" -type f -perm -u+x 2>/dev/null | head -n1)
  [[ -n $found ]] || { echo "bench: $1 not found under $build" >&2; exit 2; }
  echo "$found"
}
ostrel=$(find_program ostrel)
receiver=$(find_program ostrel-receiver)
make_page=$(find_program ostrel-make-page)

work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-stalled.XXXXXX")
receiver_pid=
cleanup() {
  [[ -n $receiver_pid ]] && kill -CONT "$receiver_pid" 2>/dev/null && kill "$receiver_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR=$work/run
mkdir -m 700 "$XDG_RUNTIME_DIR"

cat >"$work/settings.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sorvane]
"color_format"="png"
"color_ext"="png"
"WM_FORM_NAME"="bench receiver"
REG
export OSTREL_SETTINGS=$work/settings.reg

make_job() {
  rm -f "$work"/job_* 
  for i in $(seq "$pages"); do
    "$make_page" --kind text --depth 24 --width 200 --height 200 --dpi 100 "$work/job_$i"
  done
}

time_job() {
  local start end
  start=$(date +%s.%N)
  "$ostrel" "$work/job" "$pages"
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }'
}

start_receiver() {
  "$receiver" "bench receiver" >/dev/null 2>"$work/receiver.err" &
  receiver_pid=$!
  for _ in $(seq 100); do grep -q listening "$work/receiver.err" 2>/dev/null && return; sleep 0.05; done
  echo "bench: the receiver did not start" >&2
  exit 2
}

make_job
printf '%-34s %8s s\n' "no receiver" "$(time_job)"

start_receiver
make_job
printf '%-34s %8s s\n' "working receiver" "$(time_job)"

kill -STOP "$receiver_pid"
make_job
printf '%-34s %8s s   (%d pages: %d messages)\n' "stopped receiver" "$(time_job)" "$pages" $((pages + 2))
