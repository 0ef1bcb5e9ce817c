#!/usr/bin/env bash
# Times ostrel-printer: a 10-page 300-dpi A4 PDF printed through CUPS until
# the last file exists, and the same pages sent as PWG raster straight to the
# printer, set beside the service's own conversion time of those pages. See
# bench/README.md, "The printer application".
#
#   bench/printer.sh [BUILD_DIR]
#
# BUILD_DIR holds the built ostrel-printer and ostrel (default build/linux).
# Runs as root (it starts a cupsd of its own). Knobs (environment):
# BENCH_DIR (work folder, kept; default a new folder under $TMPDIR),
# BENCH_FORMAT (format word of both profiles; png), BENCH_PAGES (10),
# BENCH_BIG (1: also a 600-dpi A3 page straight to the printer, the memory
# check; 0: skip).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${OSTREL_BUILD:-$root/build/linux}}
format=${BENCH_FORMAT:-png}
pages=${BENCH_PAGES:-10}
with_big=${BENCH_BIG:-1}

find_program() {
  local found
  if [ -x "$build/service/$1" ]; then echo "$build/service/$1"; return; fi
  found=$(find "$build" -name "$1" -type f -perm -u+x 2>/dev/null | head -n1)
  if [ -z "$found" ]; then
    echo "bench: $1 not found under $build; build it first (cmake --build $build --target ostrel-printer)" >&2
    exit 2
  fi
  echo "$found"
}
printer_program=$(find_program ostrel-printer)
service_program=$(find_program ostrel)
for tool in cupsd lpadmin lp gs ipptool; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (cups, cups-client, ghostscript, cups-ipp-utils)" >&2; exit 2; }
done
[ "$(id -u)" = 0 ] || { echo "bench: run as root (cupsd is started here)" >&2; exit 2; }

work=${BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/ostrel-printer-bench.XXXXXX")}
mkdir -p "$work"
chmod 755 "$work"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cups_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

# The printer runs the ostrel beside it: here a wrapper that times the real
# service on each job.
mkdir -p "$work/bin"
cp "$printer_program" "$work/bin/ostrel-printer"
cat >"$work/bin/ostrel" <<WRAP
#!/bin/sh
start=\$(date +%s.%N)
"$service_program" "\$@"
end=\$(date +%s.%N)
echo "\$1 \$start \$end" >>"$work/service-times"
WRAP
chmod 755 "$work/bin/ostrel"
rm -f "$work/service-times"

pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

rm -rf "$work/out" "$work/state"
"$work/bin/ostrel-printer" server -o server-port="$port" -o state-file="$work/state/printer.state" \
  -o spool-directory="$work/state/spool" -o log-file="$work/printer.log" -o log-level=info \
  -o output-directory="$work/out" &
server_pid=$!
pids+=("$server_pid")
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
sleep 1
"$work/bin/ostrel-printer" settings -d ostrel -o server-port="$port" -o color_format="$format" \
  -o color_ext="$format" -o bw_format="$format" -o bw_ext="$format" >/dev/null

# cupsd of its own, as in the tests.
cups=$work/cups
mkdir -p "$cups"/{spool,cache,state,log,tmp,ppd}
chgrp lp "$cups"/{spool,cache,state,log,tmp}
chmod 770 "$cups"/{spool,cache,state,log,tmp}
cat >"$cups/cups-files.conf" <<CONF
ServerRoot $cups
RequestRoot $cups/spool
CacheDir $cups/cache
StateDir $cups/state
TempDir $cups/tmp
AccessLog $cups/log/access_log
ErrorLog $cups/log/error_log
PageLog $cups/log/page_log
User lp
Group lp
CONF
cat >"$cups/cupsd.conf" <<CONF
Listen 127.0.0.1:$cups_port
Listen $cups/cups.sock
Browsing Off
WebInterface no
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
CONF
cupsd -f -c "$cups/cupsd.conf" -s "$cups/cups-files.conf" &
pids+=("$!")
for _ in $(seq 100); do [ -S "$cups/cups.sock" ] && break; sleep 0.1; done
export CUPS_SERVER=$cups/cups.sock
lpadmin -p ostrel -E -v "ipp://localhost:$port/ipp/print/ostrel" -m everywhere

# The document: pages of text, rules and a colour gradient.
pdf=$work/document.pdf
if [ ! -f "$pdf" ]; then
  gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sPAPERSIZE=a4 -sOutputFile="$pdf" -c "
    /Times-Roman findfont 11 scalefont setfont
    1 1 $pages {
      /p exch def
      0 1 39 { /i exch def i 40 div 0.5 1 sethsbcolor 300 i 10 mul add 420 10 10 rectfill } for
      0 setgray
      0 1 52 { /l exch def 60 780 l 13 mul sub moveto
        (Page ) show p 3 string cvs show ( line ) show l 3 string cvs show
        (: the quick brown fox jumps over the lazy dog, 0123456789.) show } for
      showpage
    } for"
fi

now() { date +%s.%N; }
calc() { awk "BEGIN { print $* }"; }
files_of() { ls "$work/out" 2>/dev/null | grep -c "^$1_" || true; }
cat >"$work/job.test" <<'TEST'
{
  OPERATION Get-Job-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR integer job-id $jobid
  STATUS successful-ok
}
TEST
job_state() {
  ipptool -tv -d jobid="$1" "ipp://localhost:$port/ipp/print/ostrel" "$work/job.test" 2>/dev/null |
    sed -n 's/.*job-state (enum) = //p'
}
wait_job() {
  local state
  for _ in $(seq 1200); do
    state=$(job_state "$1")
    case $state in completed|aborted|canceled) echo "$state"; return;; esac
    sleep 0.1
  done
  echo timeout
}
service_seconds() {
  # The wrapper's line of the job whose base path ends in /<name>.
  awk -v name="/$1" 'index($1, name) == length($1) - length(name) + 1 { printf "%.3f", $3 - $2 }' "$work/service-times"
}

echo "ostrel-printer benchmark: $pages A4 pages at 300 dpi, format $format, work folder $work"

# 1. Through CUPS: lp to the last file.
start=$(now)
lp -d ostrel -t cups -o media=iso_a4_210x297mm -o print-quality=4 "$pdf" >/dev/null
for _ in $(seq 6000); do [ "$(files_of cups-1)" -ge "$pages" ] && break; sleep 0.05; done
state=$(wait_job 1)
end=$(now)
cups_total=$(calc "$end - $start")
cups_service=$(service_seconds cups-1)
printf 'through CUPS:   %s; %.2f s for %d pages, %.3f s per page; the service %.2f s of it\n' \
  "$state" "$cups_total" "$pages" "$(calc "$cups_total / $pages")" "$cups_service"

# 2. The same pages as PWG raster, straight to the printer: the printer's
# own time beside the service's.
pwg=$work/document.pwg
[ -f "$pwg" ] || gs -q -dNOPAUSE -dBATCH -sDEVICE=pwgraster -r300 -sPAPERSIZE=a4 -dcupsColorSpace=19 \
  -dcupsBitsPerColor=8 -sOutputFile="$pwg" "$pdf"
cat >"$work/print.test" <<'TEST'
{
  OPERATION Print-Job
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name bench
  ATTR name job-name $jobname
  ATTR mimeMediaType document-format image/pwg-raster
  GROUP job-attributes-tag
  ATTR keyword media $media
  ATTR resolution printer-resolution $dpi
  ATTR keyword print-color-mode color
  FILE $filename
  STATUS successful-ok
}
TEST
direct() {  # name file media dpi job-id
  local start end state
  start=$(now)
  ipptool -d jobname="$1" -d media="$3" -d dpi="$4" -f "$2" "ipp://localhost:$port/ipp/print/ostrel" "$work/print.test" >/dev/null
  state=$(wait_job "$5")
  end=$(now)
  echo "$state $(calc "$end - $start")"
}
read -r state direct_total < <(direct direct "$pwg" iso_a4_210x297mm 300dpi 2)
direct_service=$(service_seconds direct-2)
overhead=$(calc "($direct_total - $direct_service) / $direct_service * 100")
printf 'PWG raster:     %s; %.2f s for %d pages, %.3f s per page; the service %.2f s; the printer adds %.1f %%\n' \
  "$state" "$direct_total" "$pages" "$(calc "$direct_total / $pages")" "$direct_service" "$overhead"

# 3. A large page: the server's memory must not follow the page size.
if [ "$with_big" = 1 ]; then
  big=$work/a3-600.pwg
  [ -f "$big" ] || gs -q -dNOPAUSE -dBATCH -sDEVICE=pwgraster -r600 -sPAPERSIZE=a3 -dcupsColorSpace=19 \
    -dcupsBitsPerColor=8 -dFirstPage=1 -dLastPage=1 -sOutputFile="$big" "$pdf"
  read -r state big_total < <(direct big "$big" iso_a3_297x420mm 600dpi 3)
  printf 'A3 at 600 dpi:  %s; %.2f s, the service %.2f s\n' "$state" "$big_total" "$(service_seconds big-3)"
fi

peak=$(awk '/VmHWM/ { print $2 }' "/proc/$server_pid/status")
printf 'server peak resident memory: %d KiB (%.1f MiB)\n' "$peak" "$(calc "$peak / 1024")"
