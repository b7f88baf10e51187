#!/usr/bin/env bash
# The main road measured on whole processes, each figure beside a baseline on the same machine:
#   1. page requests per second for a page file in the cache (FileStreamPage answered from the
#      cache), against the same file fetched from /cache by the static file service of kwhttpd;
#      a small page file (about 14 KB) from /cache and by FileStreamPage against nginx serving the
#      same file, at 1 and 8 connections; and kwhttpd's resident size after 10,000 requests of each
#      kind (FileStreamPage and GetThumbnail of a cached page, /cache, GetVersion) against its size
#      before them;
#   2. the time to the first page of a 50-page PDF that is not cached (a FileStreamPage request
#      that runs the cache processor), and to each of pages 2 to 10 after it, against mutool draw
#      rendering that page at the same size; the first page of a 305-page PDF, the cache
#      processor's processor time beside mutool's, and the cache processor's start alone (a run
#      whose document is missing: program, settings, registry, engine and filter catalog);
#   3. publishing the whole 50-page PDF into one page file (layout and page -1) against mutool
#      draw of all its pages at the same size;
#   4. N concurrent clients asking for the same page that is not cached: the cache processor runs
#      counted, every reply checked to be that page, and what every other client got;
#   5. raster conversions of a 20-page report at 200 dpi: RasterConvert to PNG (page 1) against
#      mutool draw of that page, in time and, for the cache processor's run alone, in processor
#      time and PNG size, RasterConvert of the 20 pages to a 1-bit Group 4 TIFF against
#      pdftoppm -mono and tiffcp -c g4, and the cache processor's peak memory for a 24-bit TIFF of
#      a 200-page report against one of the 20-page report;
#   6. the web client's whole-document publishing (GetFile) with the first settings of a new
#      installation (scripts/first-settings: five-minute time limit, MaxProcesses the number of
#      processors): a 10-page report against mutool draw of all its pages at the resolution of the
#      published page pictures, and a 1,000-page report that must be published within the limit;
#   7. the office pre-conversion of a small document (kwOfficeToPdf, as the server runs it, its
#      profile made as scripts/serve makes it when it lays out the installation) against a bare
#      `soffice --headless --convert-to pdf` of the same file;
#   8. (run before 7, or alone with --fair-share) a fair share of the machine with the first
#      settings: 60 and 200 clients, each from a loopback address of its own, at once on one page
#      not yet cached; long publications, one for each place at the gate, whose clients leave after
#      a few seconds, and an honest page of another document after them; 17 requests of one address
#      for a page beside those of three others; pictures of 900 MB of pixels, more than one address
#      may run at once, and one whose pixels pass the run's memory limit; kwhttpd killed (SIGKILL)
#      during a run; a compare whose front document cannot be opened. Each says the machine's load
#      (/proc/loadavg) as it began, and what every client got.
#
#   Serravo/KwHttpGate/bench/run.sh [--build DIR] [--duration SECONDS] [--runs N] [--clients N]
#                                   [--fair-share]
#
# --build     a build folder holding the installation in home/ (default build/release; build it
#             with cmake --preset release && cmake --build --preset release)
# --duration  seconds per wrk run (default 10)
# --runs      conversions timed for each page figure, the median is reported (default 5)
# --clients   concurrent clients of figure 4 (default 40)
# --fair-share  only figure 8
#
# The installation is laid out in a temporary folder with its modules registered; kwhttpd listens
# on 127.0.0.1 only and is stopped by its PID, as is nginx. Needs wrk, nginx, ImageMagick's convert,
# mutool, curl, Ghostscript, pdftoppm, tiffcp, GNU time, qpdf and Python 3 (scripts/setup installs
# them); figures 2 to 6 and 8 need the PDF import filter, figure 7 LibreOffice. The reports of
# figures 5, 6 and 8 are made by Ghostscript from bench/report.ps. Figure 8 sends from the loopback
# addresses 127.0.0.2 to 127.0.0.254, and holds about 4 GB at its peak.
set -euo pipefail
top=$(cd "$(dirname "$0")/../../.." && pwd)
build=$top/build/release
duration=10
runs=5
clients=40
only_fair_share=
while [[ $# -gt 0 ]]; do
  case $1 in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --duration) duration=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --clients) clients=$2; shift 2 ;;
    --fair-share) only_fair_share=yes; shift ;;
    *) echo "usage: $0 [--build DIR] [--duration SECONDS] [--runs N] [--clients N] [--fair-share]" >&2; exit 2 ;;
  esac
done

built=$build/home
for part in kwhttpd KwHttpGate.so kwpageworker kwregsvr; do
  [[ -e $built/$part ]] || { echo "bench: $built/$part is missing; build the release first" >&2; exit 1; }
done
for tool in wrk nginx convert mutool curl gs pdftoppm tiffcp tiffinfo /usr/bin/time qpdf python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is not installed (scripts/setup installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
pid=
nginx_pid=
watcher=
cleanup() {
  if [[ -n $watcher ]]; then kill "$watcher" 2>/dev/null || true; wait "$watcher" 2>/dev/null || true; fi
  if [[ -n $pid ]]; then stop_server; fi
  if [[ -n $nginx_pid ]]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The installation, of its own: the built programs and modules linked (only those: the measured
# installation's settings, logs, registry and folders stay out of reach), the programs that keep
# files beside themselves copied (the cache processor its log, the office converter its profile),
# the modules registered in a registry of its own.
home=$work/home
mkdir -p "$home/cache" "$home/registry" "$work/docs"
for file in "$built"/*; do
  if [[ -f $file && -x $file ]]; then ln -s "$file" "$home/$(basename "$file")"; fi
done
for program in kwpageworker kwOfficeToPdf; do
  if [[ -e $built/$program ]]; then rm "$home/$program" && cp "$built/$program" "$home/$program"; fi
done
export KW_REGISTRY=$home/registry
mapfile -t modules < <(grep -v '^$' "$build/registered-modules.txt")
(cd "$home" && ./kwregsvr "${modules[@]}" > /dev/null)
: > "$home/kwhttpgate.ini"

start_server() {  # starts kwhttpd on the installation's settings file; sets pid and server
  "$home/kwhttpd" --home "$home" --listen 127.0.0.1:0 > "$work/kwhttpd.out" 2> "$work/kwhttpd.err" &
  pid=$!
  for _ in $(seq 100); do grep -q 'listening on' "$work/kwhttpd.out" && break; sleep 0.1; done
  server=$(sed -n 's|^kwhttpd: listening on \(http://[^/]*\)/$|\1|p' "$work/kwhttpd.out")
  [[ -n $server ]] || { echo "bench: kwhttpd did not start:" >&2; cat "$work/kwhttpd.err" >&2; exit 1; }
}
stop_server() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=
}
start_server

encode() {  # encode TEXT: percent-encoded for a form field
  local LC_ALL=C text=$1 out= c i
  for (( i = 0; i < ${#text}; i++ )); do
    c=${text:i:1}
    case $c in
      [A-Za-z0-9/._-]) out+=$c ;;
      *) out+=$(printf '%%%02X' "'$c") ;;
    esac
  done
  printf '%s' "$out"
}
page_body() { echo "Command=FileStreamPage&Layout=${3:-0}&Page=$2&FileName=$(encode "$1")"; }
request_page() {  # request_page FILE PAGE [LAYOUT [REPLY]]: the reply's content type
  curl -sf -o "${4:-$work/reply.kwc}" -w '%{content_type}' --data-binary "$(page_body "$1" "$2" "${3:-0}")" \
    "$server/kwhttpgate?FormRequest"
}
worker_runs() { grep -c 'Process Started' "$home/kwpageworker.log" 2>/dev/null || true; }
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
median_of() { printf '%s\n' "$@" | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }
compare() {  # compare HEADING LABEL MS BASELINE-LABEL BASELINE-MS RATIO-LABEL
  echo "$1"
  printf '%-52s %10s ms\n' "$2" "$3"
  printf '%-52s %10s ms\n' "$4" "$5"
  printf '%-52s %10s\n' "$6" "$(ratio "$3" "$5")"
}

# What clients got, said of every one of them.
load() { cut -d' ' -f1-3 /proc/loadavg; }
ask_page() {  # ask_page FROM FILE PAGE OUT: the page asked for from the address FROM; OUT.reply
  # holds curl's exit status, the HTTP status and the content type
  local status=0 reply
  reply=$(curl -s --interface "$1" --max-time 600 -o "$4" -w '%{http_code} %{content_type}' \
    --data-binary "$(page_body "$2" "$3")" "$server/kwhttpgate?FormRequest") || status=$?
  echo "$status $reply" > "$4.reply"
}
what_came() {  # what_came OUT REFERENCE: what the client of ask_page got, in words
  local status code type
  read -r status code type < "$1.reply"
  if (( status != 0 )); then
    echo "no reply (curl exit $status)"
  elif [[ $code == 200 && $type == image/kwc ]]; then
    if [[ -n $2 ]] && cmp -s "$1" "$2"; then echo "the page file"; else echo "HTTP 200 image/kwc, not the page file"; fi
  else
    echo "HTTP $code ${type:+$type }$(tr -s '\r\n\t' '   ' < "$1" | sed 's|.*</HEAD>||I; s|<[^>]*>||g' | cut -c1-60)"
  fi
}
tally() {  # tally FILE: its lines counted, the most frequent first
  sort "$1" | uniq -c | sort -rn | while read -r n what; do printf '  %-50s %10s\n' "$what" "$n"; done
}
cached_page() { ls "$home/cache/"*/1_$(( $1 + 1 )).kwc 2> /dev/null | head -1; }  # cached_page PAGE
crowd() {  # crowd FILE PAGE CLIENTS [SPREAD]: that many clients at once for a page not yet cached,
  # all from 127.0.0.1, or with SPREAD each from a loopback address of its own (127.0.0.2 on): the
  # cache processor runs, and what every client got
  local file=$1 page=$2 count=$3 spread=${4:-} before start elapsed reference i from=127.0.0.1
  local requests=()
  rm -rf "${home:?}/cache/"*
  before=$(worker_runs)
  if [[ -n $spread ]]; then
    echo "$count clients, each from an address of its own, at once for page $(( page + 1 )), not cached (load $(load))"
  else
    echo "$count concurrent requests from 127.0.0.1 for page $(( page + 1 )), not cached (load $(load))"
  fi
  start=$(now_ms)
  for i in $(seq "$count"); do
    if [[ -n $spread ]]; then from=127.0.0.$(( 1 + i )); fi
    ask_page "$from" "$file" "$page" "$work/crowd-$i" &
    requests+=($!)
  done
  wait "${requests[@]}"
  elapsed=$(( $(now_ms) - start ))
  reference=$(cached_page "$page")
  for i in $(seq "$count"); do what_came "$work/crowd-$i" "$reference"; done > "$work/crowd.got"
  printf '%-52s %10s\n' "cache processor runs" "$(( $(worker_runs) - before ))"
  echo "what the $count clients got:"
  tally "$work/crowd.got"
  printf '%-52s %10s ms\n' "time until the last reply" "$elapsed"
}

# The first settings of a new installation: the server started again on them, the documents in
# the folder they admit.
origin=http://127.0.0.1  # the web client's, which the settings admit (publishing changes the cache)
use_first_settings() {
  stop_server
  mkdir -p "$home/documents" "$work/upload"
  "$top/scripts/first-settings" "$home" "$origin" "$work/upload" > "$home/kwhttpgate.ini"
  start_server
}
make_report() {  # make_report PAGES: the report of that many pages in the documents folder
  gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dpages="$1" -sOutputFile="$home/documents/report$1.pdf" \
    "$top/Serravo/KwHttpGate/bench/report.ps"
  echo "$home/documents/report$1.pdf"
}
publish_body() {  # publish_body FILE: the web client's GetFile of the file
  echo "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Vistagate><Command>GetFile</Command><FileURL>$(encode "$1")</FileURL></Vistagate>"
}

# 8. A fair share of the machine, with the first settings (the server on them, the 10- and
#    1,000-page reports made).
running_runs() { pgrep -c -P "$pid" kwpageworker 2> /dev/null || true; }
logged() {  # logged TEXT: the error log's lines that hold it
  local n
  n=$(grep -c "$1" "$home/kwhttpgate_error.log" 2> /dev/null) || true
  echo "${n:-0}"
}
watch_runs() {  # watch_runs FILE: until it is stopped, a line "runs KiB" in FILE about every 20 ms:
  # the cache processor runs under way (kwhttpd's children) and their total resident size, read
  # with the shell's own commands, so that a loaded machine still sees short runs
  local n kb task kids run key value
  while :; do
    n=0
    kb=0
    for task in /proc/"$pid"/task/*/children; do
      kids=
      { read -r kids < "$task"; } 2> /dev/null || true
      for run in $kids; do
        while read -r key value _; do
          if [[ $key == VmRSS: ]]; then n=$(( n + 1 )); kb=$(( kb + value )); break; fi
        done 2> /dev/null < "/proc/$run/status" || true
      done
    done
    echo "$n $kb" >> "$1"
    sleep 0.02
  done
}
start_watch() { : > "$work/watch"; watch_runs "$work/watch" & watcher=$!; }
stop_watch() {  # the figures of watch_runs: "most-runs most-KiB"
  kill "$watcher" 2> /dev/null || true
  wait "$watcher" 2> /dev/null || true
  watcher=
  awk '$1 > n {n = $1} $2 > kb {kb = $2} END {printf "%.0f %.0f\n", n, kb}' "$work/watch"
}
busy_pdf() {  # busy_pdf FILE PAGES: pages of 150,000 coloured boxes each, a few seconds to draw
  python3 -c '
import random
random.seed(1)
print("%%MediaBox 0 0 612 792")
for _ in range(150000):
    print("%.2f %.2f %.2f rg %.1f %.1f 9 7 re f" % (random.random(), random.random(), random.random(),
                                                   random.uniform(0, 600), random.uniform(0, 780)))' > "$work/busy.txt"
  local pages=() i
  for i in $(seq "$2"); do pages+=("$work/busy.txt"); done
  mutool create -o "$1" "${pages[@]}"
}
grey_png() {  # grey_png FILE SIDE CHANNELS: a black PNG of SIDE x SIDE pixels (1 channel grey, 3 RGB)
  python3 - "$@" <<'PY'
import struct, sys, zlib
path, side, channels = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
packer = zlib.compressobj(6)
row = bytes(1 + side * channels)
with open(path, "wb") as out:
    out.write(b"\x89PNG\r\n\x1a\n")
    out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 0 if channels == 1 else 2, 0, 0, 0)))
    data = b"".join(packer.compress(row) for _ in range(side)) + packer.flush()
    out.write(chunk(b"IDAT", data))
    out.write(chunk(b"IEND", b""))
PY
}

fair_share() {
  local places i start elapsed stay=3 left under_way stopped_ms stops waits reference requests=() leaving=() most most_kb
  places=$(sed -n 's/^MaxProcesses=//p' "$home/kwhttpgate.ini")
  echo "a fair share of the machine: the first settings (MaxProcesses $places, MaxMemory" \
    "$(sed -n 's/^MaxMemory=//p' "$home/kwhttpgate.ini") MB), $(nproc) processors," \
    "$(awk '/^MemTotal/ {printf "%.1f", $2 / 1048576}' /proc/meminfo) GiB"
  busy_pdf "$home/documents/busy.pdf" 6

  # Crowds on one page, each client from an address of its own.
  crowd "$home/documents/busy.pdf" 0 60 spread
  crowd "$home/documents/busy.pdf" 1 200 spread

  # Long publications, one for each place at the gate, each from an address of its own, whose
  # clients leave after a few seconds; then an honest page of another document.
  rm -rf "${home:?}/cache/"*
  for i in $(seq "$places"); do cp "$long" "$home/documents/long-$i.pdf"; done
  echo "$places publications of a 1,000-page report, each client gone after $stay s (load $(load))"
  stops=$(logged 'Process was stopped: no request waits for it any longer')
  waits=$(logged 'its client went away while it waited')
  # The clients are the transfers of one curl, started together, so that they leave together.
  for i in $(seq "$places"); do
    if (( i > 1 )); then leaving+=(--next); fi
    leaving+=(-s --interface 127.0.0.$(( 1 + i )) --max-time "$stay" -o /dev/null -H "Origin: $origin"
      --data-binary "$(publish_body "$home/documents/long-$i.pdf")" "$server/kwhttpgate?WebClientPublish")
  done
  start_watch
  curl -Z --parallel-immediate --parallel-max 100 "${leaving[@]}" 2> /dev/null || true
  left=$(now_ms)
  under_way=$(running_runs)
  for _ in $(seq 1200); do (( $(running_runs) > 0 )) || break; sleep 0.02; done
  stopped_ms=$(( $(now_ms) - left ))
  read -r most _ < <(stop_watch)
  printf '%-52s %10s\n' "runs under way at once, at most" "$most"
  printf '%-52s %10s\n' "runs under way when the bench looked, the clients gone" "$under_way"
  printf '%-52s %10s ms\n' "time until the bench saw none under way" "$stopped_ms"
  printf '%-52s %10s\n' "runs under way after that" "$(running_runs)"
  printf '%-52s %10s\n' "runs logged as stopped, no request waiting for it" \
    "$(( $(logged 'Process was stopped: no request waits for it any longer') - stops ))"
  printf '%-52s %10s\n' "gate waits logged as ended, the client gone" \
    "$(( $(logged 'its client went away while it waited') - waits ))"
  start=$(now_ms)
  ask_page 127.0.0.250 "$short" 0 "$work/honest"
  elapsed=$(( $(now_ms) - start ))
  printf '%-52s %10s\n' "an honest page of another document after them" "$(what_came "$work/honest" "$(cached_page 0)")"
  printf '%-52s %10s ms\n' "its time" "$elapsed"

  # Seventeen requests of one address for a page not yet cached, then three of other addresses
  # once its run is under way.
  rm -rf "${home:?}/cache/"*
  echo "17 requests from 127.0.0.1 for page 3, not cached, then 3 from other addresses (load $(load))"
  requests=()
  for i in $(seq 17); do
    ask_page 127.0.0.1 "$home/documents/busy.pdf" 2 "$work/one-$i" &
    requests+=($!)
  done
  for _ in $(seq 600); do (( $(running_runs) > 0 )) && break; sleep 0.05; done
  for i in 1 2 3; do
    ask_page 127.0.0.$(( 250 + i )) "$home/documents/busy.pdf" 2 "$work/other-$i" &
    requests+=($!)
  done
  wait "${requests[@]}"
  reference=$(cached_page 2)
  for i in $(seq 17); do what_came "$work/one-$i" "$reference"; done > "$work/one.got"
  for i in 1 2 3; do what_came "$work/other-$i" "$reference"; done > "$work/other.got"
  echo "what the 17 requests of 127.0.0.1 got:"
  tally "$work/one.got"
  echo "what the 3 requests of the other addresses got:"
  tally "$work/other.got"

  # Pictures of 900 MB of pixels, one for each place at the gate, all from one address; then one
  # whose pixels pass the run's memory limit.
  rm -rf "${home:?}/cache/"*
  grey_png "$work/grey.png" 30000 1
  for i in $(seq "$places"); do cp "$work/grey.png" "$home/documents/grey-$i.png"; done
  echo "$places pictures of 30000 x 30000 grey pixels ($(( $(stat -c %s "$work/grey.png") / 1024 )) KiB each)," \
    "all from 127.0.0.1 at once (load $(load))"
  start_watch
  start=$(now_ms)
  requests=()
  for i in $(seq "$places"); do
    ask_page 127.0.0.1 "$home/documents/grey-$i.png" 0 "$work/grey-$i" &
    requests+=($!)
  done
  wait "${requests[@]}"
  elapsed=$(( $(now_ms) - start ))
  read -r most most_kb < <(stop_watch)
  for i in $(seq "$places"); do
    what_came "$work/grey-$i" "$(ls "$home/cache/"*/1_1.kwc 2> /dev/null | while read -r f; do
      cmp -s "$f" "$work/grey-$i" && echo "$f"; done | head -1)"
  done > "$work/grey.got"
  printf '%-52s %10s\n' "runs of that address under way at once, at most" "$most"
  printf '%-52s %10s MiB\n' "their total resident size, at most" "$(( most_kb / 1024 ))"
  printf '%-52s %10s MiB\n' "what they may hold (MaxMemory x that many runs)" \
    "$(( $(sed -n 's/^MaxMemory=//p' "$home/kwhttpgate.ini") * most ))"
  echo "what the $places requests got:"
  tally "$work/grey.got"
  printf '%-52s %10s ms\n' "time until the last reply" "$elapsed"
  rm -f "$work/grey.png" "$home/documents/grey-"*.png
  grey_png "$home/documents/huge.png" 40000 3
  echo "a picture of 40000 x 40000 RGB pixels, 4.5 GiB of them ($(( $(stat -c %s "$home/documents/huge.png") / 1024 )) KiB)" \
    "(load $(load))"
  start_watch
  start=$(now_ms)
  ask_page 127.0.0.1 "$home/documents/huge.png" 0 "$work/huge"
  elapsed=$(( $(now_ms) - start ))
  read -r _ most_kb < <(stop_watch)
  printf '%-52s %10s\n' "reply" "$(what_came "$work/huge" "")"
  printf '%-52s %10s ms\n' "its time" "$elapsed"
  printf '%-52s %10s MiB\n' "the run's resident size, at most" "$(( most_kb / 1024 ))"
  echo "the error log: $(grep -o 'The picture of .*' "$home/kwhttpgate_error.log" | tail -1 | cut -c1-120)"
  rm -f "$home/documents/huge.png"

  # kwhttpd killed during a publication.
  rm -rf "${home:?}/cache/"*
  echo "kwhttpd killed (SIGKILL) while it publishes the 1,000-page report (load $(load))"
  curl -s -o /dev/null -H "Origin: $origin" --max-time 60 \
    --data-binary "$(publish_body "$home/documents/long-1.pdf")" "$server/kwhttpgate?WebClientPublish" &
  local publication=$! killed_runs killed
  for _ in $(seq 600); do (( $(running_runs) > 0 )) && break; sleep 0.05; done
  mapfile -t killed_runs < <(pgrep -P "$pid" kwpageworker)
  kill -9 "$pid"
  wait "$pid" 2> /dev/null || true
  pid=
  killed=$(now_ms)
  alive() {  # the runs of before the kill still there (not yet reaped zombies left out)
    local n=0 run
    for run in "${killed_runs[@]}"; do
      [[ -n $(ps -o stat= -p "$run" 2> /dev/null | grep -v '^Z') ]] && n=$(( n + 1 ))
    done
    echo "$n"
  }
  while (( $(alive) > 0 && $(now_ms) - killed < 10000 )); do sleep 0.05; done
  printf '%-52s %10s\n' "cache processor runs under way at the kill" "${#killed_runs[@]}"
  printf '%-52s %10s ms\n' "time until they had ended" "$(( $(now_ms) - killed ))"
  printf '%-52s %10s\n' "runs left behind" "$(alive)"
  for run in "${killed_runs[@]}"; do kill -9 "$run" 2> /dev/null || true; done
  wait "$publication" 2> /dev/null || true
  start_server

  # A compare whose front document is encrypted, its password not given.
  qpdf --encrypt secret secret 256 -- "$short" "$home/documents/locked.pdf"
  local compare_body="[{\"Command\":\"Compare\",\"BackURL\":\"$short\",\"FrontURL\":\"$home/documents/locked.pdf\","
  compare_body+="\"OutputName\":\"changes.pdf\"}]"
  echo "a compare of the 10-page report against an encrypted copy without its password (load $(load))"
  printf '%-52s %10s\n' "reply" "$(curl -s -o "$work/compare.reply" -w '%{http_code} %{content_type}' \
    -H "Origin: $origin" --data-binary "$compare_body" "$server/kwhttpgate?CommandJSON")"
  echo "its body: $(tr -s '\r\n\t' '   ' < "$work/compare.reply" | sed 's|.*</HEAD>||I; s|<[^>]*>||g' | cut -c1-160)"
  echo "the error log: $(grep -o 'The front document .* cannot be opened.*' "$home/kwhttpgate_error.log" | tail -1)"
}

if [[ -n $only_fair_share ]]; then
  if ! grep -qx 'KwImport_PDF.so' "$build/registered-modules.txt"; then
    echo "bench: figure 8 needs the PDF import filter" >&2
    exit 1
  fi
  use_first_settings
  short=$(make_report 10)
  long=$(make_report 1000)
  fair_share
  exit 0
fi

threads=$(( $(nproc) < 4 ? $(nproc) : 4 ))
measure() {  # measure URL [wrk options]: requests per second
  local url=$1
  shift
  wrk -t"$threads" -c16 -d"${duration}s" "$@" "$url" | awk '/Requests\/sec/ {print $2}'
}

# 1. A cached page against the same file from /cache: a scanned sheet of realistic size, whose
#    page file is about 1 MB.
convert -size 1700x2200 plasma:fractal -blur 0x1 -colorspace Gray "$work/docs/plan.tga"
[[ $(request_page "$work/docs/plan.tga" 0) == image/kwc ]] || { echo "bench: the page was not published" >&2; exit 1; }
page=$(cd "$home/cache" && ls -d */1_1.kwc | head -1)
cmp -s "$work/reply.kwc" "$home/cache/$page" || { echo "bench: the reply is not the cached page file" >&2; exit 1; }
cat > "$work/post.lua" <<EOF
wrk.method = "POST"
wrk.body = "$(page_body "$work/docs/plan.tga" 0)"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
EOF
cached=$(measure "$server/kwhttpgate?FormRequest" -s "$work/post.lua")
static=$(measure "$server/cache/$page")
echo "wrk: $threads threads, 16 connections, ${duration} s per run; page file of $(stat -c %s "$home/cache/$page") bytes"
printf '%-52s %10s req/s\n' "FileStreamPage, page in the cache" "$cached"
printf '%-52s %10s req/s\n' "the same page file from /cache" "$static"
printf '%-52s %10s\n' "ratio (FileStreamPage / static)" "$(ratio "$cached" "$static")"

# A small page file, a drawing of flat colours of about 14 KB, from /cache and by FileStreamPage,
# against nginx serving the same file from the same folder, at 1 and 8 connections.
convert -size 1240x1754 xc:white -fill '#3366cc' -draw 'rectangle 150 150 1090 1000' \
  -fill '#cc3333' -draw 'rectangle 150 1100 600 1600' "$work/docs/small.tga"
rm -rf "${home:?}/cache/"*
[[ $(request_page "$work/docs/small.tga" 0) == image/kwc ]] || { echo "bench: the small page was not published" >&2; exit 1; }
small=$(cd "$home/cache" && ls -d */1_1.kwc | head -1)
cat > "$work/small.lua" <<EOF
wrk.method = "POST"
wrk.body = "$(page_body "$work/docs/small.tga" 0)"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
EOF
free_port() {  # a loopback port nobody answers on
  local port
  for port in $(seq 18200 18299); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "$port"; return; fi
  done
  return 1
}
mkdir -p "$work/nginx"
nginx_url=http://127.0.0.1:$(free_port)
cat > "$work/nginx/nginx.conf" <<EOF
daemon off;
worker_processes auto;
user $(id -un);
pid $work/nginx/nginx.pid;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_requests 10000000;
  types { image/kwc kwc; }
  server {
    listen ${nginx_url#http://};
    root $home;
    location /cache/ { }
  }
}
EOF
nginx -e "$work/nginx/error.log" -p "$work/nginx" -c "$work/nginx/nginx.conf" 2> "$work/nginx/start.log" &
nginx_pid=$!
for _ in $(seq 100); do curl -sf -o /dev/null "$nginx_url/cache/$small" && break; sleep 0.1; done
curl -sf -o "$work/nginx.kwc" "$nginx_url/cache/$small" && cmp -s "$work/nginx.kwc" "$home/cache/$small" ||
  { echo "bench: nginx did not serve the page file:" >&2; cat "$work/nginx/start.log" "$work/nginx/error.log" >&2; exit 1; }
rate() {  # rate CONNECTIONS URL [wrk options]: requests per second
  local connections=$1 url=$2
  shift 2
  wrk -t"$(( connections < threads ? connections : threads ))" -c"$connections" -d"${duration}s" "$@" "$url" |
    awk '/Requests\/sec/ {print $2}'
}
echo "a small page file of $(stat -c %s "$home/cache/$small") bytes against nginx ($(nginx -v 2>&1 | sed 's|.*/||')), ${duration} s per run"
printf '%-40s %22s %22s\n' "" "1 connection" "8 connections"
declare -A smallRate
for connections in 1 8; do
  smallRate[nginx$connections]=$(rate "$connections" "$nginx_url/cache/$small")
  smallRate[cache$connections]=$(rate "$connections" "$server/cache/$small")
  smallRate[page$connections]=$(rate "$connections" "$server/kwhttpgate?FormRequest" -s "$work/small.lua")
done
small_row() {  # small_row LABEL KEY: the rates of both runs, each beside nginx's
  printf '%-40s' "$1"
  for connections in 1 8; do
    local value=${smallRate[$2$connections]}
    if [[ $2 == nginx ]]; then
      printf ' %16s req/s' "$value"
    else
      printf ' %10s req/s %5sx' "$value" "$(ratio "$value" "${smallRate[nginx$connections]}")"
    fi
  done
  echo
}
small_row "nginx, the same file" nginx
small_row "kwhttpd /cache (ratio to nginx)" cache
small_row "FileStreamPage (ratio to nginx)" page
kill "$nginx_pid" 2>/dev/null || true
wait "$nginx_pid" 2>/dev/null || true
nginx_pid=

# kwhttpd's resident size after 10,000 requests of each kind, each on a connection of its own as
# many clients send them (they spread over the server's threads), after 1,000 to warm them up:
# memory that stays with every request shows as bytes per request.
resident_kb() { awk '/^VmRSS/ {print $2}' "/proc/$pid/status"; }
send_requests() {  # send_requests N URL [FORM]: N requests, the form posted when given; all answered 200
  awk -v n="$1" -v url="$2" 'BEGIN {for (i = 0; i < n; i++) printf "url = \"%s\"\noutput = \"/dev/null\"\n", url}' \
    > "$work/requests.cfg"
  local answered
  answered=$(curl -s --no-keepalive -w '%{http_code}\n' ${3:+--data-binary "$3"} -K "$work/requests.cfg" | grep -c '^200$')
  [[ $answered == "$1" ]] || { echo "bench: $(( $1 - answered )) of $1 requests for $2 were not answered 200" >&2; exit 1; }
}
thumbnail_url="$server/kwhttpgate?GetThumbnail&$home/cache/$small&x"
[[ $(curl -sf -o /dev/null -w '%{content_type}' "$thumbnail_url") == image/jpeg ]] ||
  { echo "bench: GetThumbnail answered no JPEG" >&2; exit 1; }
echo "kwhttpd's resident size, 10,000 requests of each kind after 1,000, a connection each"
printf '%-40s %10s %10s %14s\n' "" "before" "after" "per request"
memory_row() {  # memory_row LABEL URL [FORM]
  send_requests 1000 "$2" "${3:-}"
  local before after
  before=$(resident_kb)
  send_requests 10000 "$2" "${3:-}"
  after=$(resident_kb)
  printf '%-40s %6s KiB %6s KiB %8s bytes\n' "$1" "$before" "$after" "$(( (after - before) * 1024 / 10000 ))"
}
memory_row "FileStreamPage of the cached page" "$server/kwhttpgate?FormRequest" "$(page_body "$work/docs/small.tga" 0)"
memory_row "GetThumbnail of the cached page" "$thumbnail_url"
memory_row "/cache, the page file" "$server/cache/$small"
memory_row "GetVersion" "$server/kwhttpgate?FormRequest" "Command=GetVersion"

# 2. The first page of a 50-page PDF not yet cached, then pages 2 to 10, each against mutool draw
# of that page at the same size (the engine draws the page image with its longer side at 2048
# pixels).
if ! grep -qx 'KwImport_PDF.so' "$build/registered-modules.txt"; then
  echo "pages of a 50-page PDF: left out, the PDF import filter is not built"
  exit 0
fi
printf '%%%%MediaBox 0 0 612 792\n%%%%Font F1 Helvetica\nBT /F1 48 Tf 72 600 Td (Page) Tj ET\n0.2 0.4 0.8 rg 72 72 468 400 re f\n' \
  > "$work/page.txt"
pages=()
for _ in $(seq 50); do pages+=("$work/page.txt"); done
mutool create -o "$work/docs/sheets.pdf" "${pages[@]}"

timed_page() {  # timed_page PAGE: ms for FileStreamPage of that page (from 0)
  local start
  start=$(now_ms)
  [[ $(request_page "$work/docs/sheets.pdf" "$1") == image/kwc ]] || { echo "bench: page $1 was not published" >&2; exit 1; }
  echo $(( $(now_ms) - start ))
}
timed_draw() {  # timed_draw PAGES...: ms for mutool draw of those pages (from 1) at 2048 pixels
  local start
  start=$(now_ms)
  mutool draw -q -h 2048 -o "$work/drawn%d.png" "$work/docs/sheets.pdf" "$@" 2> /dev/null
  echo $(( $(now_ms) - start ))
}

echo "pages of a 50-page PDF not yet cached, median of $runs runs"
worst=0
for page in $(seq 0 9); do
  served=()
  drawn=()
  for _ in $(seq "$runs"); do
    rm -rf "${home:?}/cache/"*
    # A later page is asked for once the first is in the cache, as a viewer scrolls.
    if (( page > 0 )); then timed_page 0 > /dev/null; fi
    served+=("$(timed_page "$page")")
    drawn+=("$(timed_draw $(( page + 1 )))")
  done
  served_ms=$(median_of "${served[@]}")
  drawn_ms=$(median_of "${drawn[@]}")
  r=$(ratio "$served_ms" "$drawn_ms")
  worst=$(awk -v a="$worst" -v b="$r" 'BEGIN {print (b > a ? b : a)}')
  printf '%-52s %6s ms %6s ms %6s\n' "page $(( page + 1 )): FileStreamPage / mutool draw" "$served_ms" "$drawn_ms" "$r"
done
printf '%-52s %10s\n' "largest ratio of pages 1 to 10" "$worst"
if compgen -G "$home/cache/*/1_3.kwc" > /dev/null; then echo "bench: a page that was not asked for was published" >&2; fi

# The first page of a 305-page PDF not yet cached: FileStreamPage against mutool draw of that page,
# and the cache processor's run alone (as the server starts it) in processor time beside mutool's;
# then its start alone, a run whose document is missing.
long_pages=()
for _ in $(seq 305); do long_pages+=("$work/page.txt"); done
mutool create -o "$work/docs/long.pdf" "${long_pages[@]}"
timed_cpu() {  # timed_cpu COMMAND...: "wall-ms cpu-ms" of one run
  /usr/bin/time -f '%e %U %S' -o "$work/time.txt" "$@" > /dev/null 2>&1 || true
  awk '{printf "%d %d\n", $1 * 1000, ($2 + $3) * 1000}' "$work/time.txt"
}
served=()
workerWall=()
workerCpu=()
drawnWall=()
drawnCpu=()
startWall=()
startCpu=()
mkdir -p "$work/run"
for _ in $(seq "$runs"); do
  rm -rf "${home:?}/cache/"*
  start=$(now_ms)
  [[ $(request_page "$work/docs/long.pdf" 0) == image/kwc ]] || { echo "bench: page 1 of 305 was not published" >&2; exit 1; }
  served+=($(( $(now_ms) - start )))
  rm -rf "$work/run/"*
  cp "$work/docs/long.pdf" "$work/run/long.pdf"
  read -r wall cpu < <(timed_cpu "$home/kwpageworker" /i "$work/run/long.pdf" /o "$work/run/1_1.kwc" \
    /c "$home/kwhttpgate.ini" /d "$work/run" /l 0 /p 0 /r "")
  [[ -s $work/run/1_1.kwc ]] || { echo "bench: the cache processor wrote no page" >&2; exit 1; }
  workerWall+=("$wall")
  workerCpu+=("$cpu")
  read -r wall cpu < <(timed_cpu mutool draw -q -h 2048 -o "$work/drawn.png" "$work/docs/long.pdf" 1)
  drawnWall+=("$wall")
  drawnCpu+=("$cpu")
  read -r wall cpu < <(timed_cpu "$home/kwpageworker" /i "$work/run/missing.pdf" /o "$work/run/missing.kwc" \
    /c "$home/kwhttpgate.ini" /d "$work/run" /l 0 /p 0 /r "")
  startWall+=("$wall")
  startCpu+=("$cpu")
done
echo "page 1 of a 305-page PDF not yet cached, median of $runs runs"
printf '%-52s %10s %10s\n' "" "wall" "processor"
printf '%-52s %7s ms %10s\n' "FileStreamPage" "$(median_of "${served[@]}")" ""
printf '%-52s %7s ms %7s ms\n' "the cache processor's run alone" "$(median_of "${workerWall[@]}")" \
  "$(median_of "${workerCpu[@]}")"
printf '%-52s %7s ms %7s ms\n' "of it, its start (no document)" "$(median_of "${startWall[@]}")" \
  "$(median_of "${startCpu[@]}")"
printf '%-52s %7s ms %7s ms\n' "mutool draw -h 2048 of page 1" "$(median_of "${drawnWall[@]}")" \
  "$(median_of "${drawnCpu[@]}")"
printf '%-52s %10s %10s\n' "ratio (FileStreamPage, cache processor / mutool)" \
  "$(ratio "$(median_of "${served[@]}")" "$(median_of "${drawnWall[@]}")")" \
  "$(ratio "$(median_of "${workerCpu[@]}")" "$(median_of "${drawnCpu[@]}")")"

# 3. The whole PDF into one page file against mutool draw of all its pages.
published=()
drawnAll=()
for _ in $(seq "$runs"); do
  rm -rf "${home:?}/cache/"*
  start=$(now_ms)
  [[ $(request_page "$work/docs/sheets.pdf" -1 -1) == image/kwc ]] || { echo "bench: the PDF was not published" >&2; exit 1; }
  published+=($(( $(now_ms) - start )))
  drawnAll+=("$(timed_draw)")
done
compare "the whole 50-page PDF, median of $runs runs" \
  "FileStreamPage of layout and page -1" "$(median_of "${published[@]}")" \
  "mutool draw of all 50 pages at 2048 pixels" "$(median_of "${drawnAll[@]}")" \
  "ratio (whole publish / mutool draw)"

# 4. Concurrent clients asking for the same page that is not cached.
crowd "$work/docs/sheets.pdf" 6 "$clients"

# 5. Raster conversions of a report at 200 dpi, each against the tools a user would run.
raster_report() {  # raster_report PAGES: a report of that many pages in the bench's own folder
  gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dpages="$1" -sOutputFile="$work/docs/raster$1.pdf" \
    "$top/Serravo/KwHttpGate/bench/report.ps"
  echo "$work/docs/raster$1.pdf"
}
timed_raster() {  # timed_raster FILE FORMAT BITS PAGES: ms for RasterConvert, the reply checked
  local start ms
  rm -rf "${home:?}/cache/"*
  start=$(now_ms)
  curl -sf -o "$work/raster.out" \
    --data-binary "Command=RasterConvert&FileName=$(encode "$1")&Format=$2&UPI=200&BitsPerPixel=$3&Width=0&Height=0" \
    "$server/kwhttpgate?FormRequest"
  ms=$(( $(now_ms) - start ))
  case $2 in
    PNG) [[ $(identify -format '%m' "$work/raster.out") == PNG ]] ||
      { echo "bench: RasterConvert gave no PNG" >&2; exit 1; } ;;
    TIFF) [[ $(tiffinfo "$work/raster.out" 2> /dev/null | grep -c 'CCITT Group 4') == "$4" ]] ||
      { echo "bench: RasterConvert gave no $4-page Group 4 TIFF" >&2; exit 1; } ;;
  esac
  echo "$ms"
}
twenty=$(raster_report 20)
png=()
pngDrawn=()
g4=()
g4Tools=()
for _ in $(seq "$runs"); do
  png+=("$(timed_raster "$twenty" PNG 24 1)")
  start=$(now_ms)
  mutool draw -q -r 200 -o "$work/mutool.png" "$twenty" 1 2> /dev/null
  pngDrawn+=($(( $(now_ms) - start )))
  g4+=("$(timed_raster "$twenty" TIFF 1 20)")
  rm -f "$work"/mono-*.tif
  start=$(now_ms)
  pdftoppm -mono -r 200 -tiff "$twenty" "$work/mono"
  tiffcp -c g4 "$work"/mono-*.tif "$work/tools.tif"
  g4Tools+=($(( $(now_ms) - start )))
done
compare "RasterConvert to PNG of page 1 of a 20-page report, 200 dpi, median of $runs runs" \
  "RasterConvert, Format PNG, 24 bits" "$(median_of "${png[@]}")" \
  "mutool draw -r 200 of page 1" "$(median_of "${pngDrawn[@]}")" \
  "ratio (RasterConvert / mutool draw)"
# The same PNG in processor time and size: the cache processor's run alone, as RasterConvert runs
# it, against mutool draw.
pngCpu=()
mutoolCpu=()
for _ in $(seq "$runs"); do
  rm -f "$work/worker.png"
  read -r _ cpu < <(timed_cpu "$home/kwpageworker" /mr /i "$twenty" /o "$work/worker.png" /c "$home/kwhttpgate.ini" \
    /d "$home/cache" /format PNG /rw 0 /rh 0 /rd 200 /rb 24)
  [[ $(identify -format '%m %wx%h' "$work/worker.png") == "PNG $(identify -format '%wx%h' "$work/mutool.png")" ]] ||
    { echo "bench: the cache processor's PNG is not the size of mutool's" >&2; exit 1; }
  pngCpu+=("$cpu")
  read -r _ cpu < <(timed_cpu mutool draw -q -r 200 -o "$work/mutool.png" "$twenty" 1)
  mutoolCpu+=("$cpu")
done
echo "the same PNG, the cache processor's run alone against mutool draw, median of $runs runs"
printf '%-52s %7s ms %9s bytes\n' "cache processor (/mr, PNG, 24 bits)" "$(median_of "${pngCpu[@]}")" \
  "$(stat -c %s "$work/worker.png")"
printf '%-52s %7s ms %9s bytes\n' "mutool draw -r 200 of page 1" "$(median_of "${mutoolCpu[@]}")" \
  "$(stat -c %s "$work/mutool.png")"
printf '%-52s %10s %15s\n' "ratio (processor time, size)" "$(ratio "$(median_of "${pngCpu[@]}")" \
  "$(median_of "${mutoolCpu[@]}")")" "$(ratio "$(stat -c %s "$work/worker.png")" "$(stat -c %s "$work/mutool.png")")"
compare "RasterConvert of the 20 pages to a Group 4 TIFF, 200 dpi, median of $runs runs" \
  "RasterConvert, Format TIFF, 1 bit" "$(median_of "${g4[@]}")" \
  "pdftoppm -mono -r 200 -tiff, tiffcp -c g4" "$(median_of "${g4Tools[@]}")" \
  "ratio (RasterConvert / the tools)"
peak_kb() {  # peak_kb PDF: the cache processor's largest resident set in KiB for a 24-bit TIFF at 100 dpi
  rm -f "$work/memory.tif"
  /usr/bin/time -f %M -o "$work/memory.kb" "$home/kwpageworker" /mr /i "$1" /o "$work/memory.tif" \
    /c "$home/kwhttpgate.ini" /d "$home/cache" /format TIFF /rw 0 /rh 0 /rd 100 /rb 24 > /dev/null 2>&1 || true
  [[ $(tiffinfo "$work/memory.tif" 2> /dev/null | grep -c 'LZW') == "$2" ]] ||
    { echo "bench: the cache processor wrote no $2-page TIFF of $1" >&2; exit 1; }
  tail -1 "$work/memory.kb"
}
twentyKb=$(peak_kb "$twenty" 20)
hundredsKb=$(peak_kb "$(raster_report 200)" 200)
echo "the cache processor's peak memory for a 24-bit TIFF at 100 dpi"
printf '%-52s %10s KiB\n' "200 pages" "$hundredsKb"
printf '%-52s %10s KiB\n' "20 pages" "$twentyKb"
printf '%-52s %10s\n' "ratio (200 pages / 20 pages)" "$(ratio "$hundredsKb" "$twentyKb")"

# 6. Whole-document publishing for the web client with the first settings: the server started
# again on them, the reports in the documents folder they admit.
use_first_settings
limit_ms=$(sed -n 's/^TimeOut=//p' "$home/kwhttpgate.ini")
published_pages() {  # published_pages FILE: the page count of the GetFile reply for the file ("" when none)
  local body="<?xml version=\"1.0\" encoding=\"UTF-8\"?><Vistagate><Command>GetFile</Command>"
  body+="<FileURL>$(encode "$1")</FileURL></Vistagate>"
  curl -s -o "$work/publication.xml" -H "Origin: $origin" --data-binary "$body" "$server/kwhttpgate?WebClientPublish"
  sed -n 's/.*<document [^>]*pages="\([0-9]*\)".*/\1/p' "$work/publication.xml" | head -1
}
timed_publication() {  # timed_publication FILE PAGES: ms for GetFile of the uncached file
  local start
  rm -rf "${home:?}/cache/"*
  start=$(now_ms)
  [[ $(published_pages "$1") == "$2" ]] ||
    { echo "bench: the $2-page report was not published:" >&2; head -c 400 "$work/publication.xml" >&2; exit 1; }
  echo $(( $(now_ms) - start ))
}
timed_mutool() {  # timed_mutool FILE: ms for mutool draw of all its pages at 150 dpi, the pictures' resolution
  local start
  start=$(now_ms)
  mutool draw -q -r 150 -o "$work/drawn%d.png" "$1" 2> /dev/null
  echo $(( $(now_ms) - start ))
  rm -f "$work"/drawn*.png
}
short=$(make_report 10)
published=()
drawn=()
for _ in $(seq "$runs"); do
  published+=("$(timed_publication "$short" 10)")
  drawn+=("$(timed_mutool "$short")")
done
compare "whole publication of a 10-page report with the first settings, median of $runs runs" \
  "GetFile (WebClientPublish)" "$(median_of "${published[@]}")" \
  "mutool draw of all 10 pages at 150 dpi" "$(median_of "${drawn[@]}")" \
  "ratio (publication / mutool draw)"
long=$(make_report 1000)
long_ms=$(timed_publication "$long" 1000)
long_drawn=$(timed_mutool "$long")
compare "whole publication of a 1,000-page report with the first settings, one run" \
  "GetFile (WebClientPublish)" "$long_ms" \
  "mutool draw of all 1,000 pages at 150 dpi" "$long_drawn" \
  "ratio (publication / mutool draw)"
printf '%-52s %10s ms\n' "time limit of the first settings" "$limit_ms"
printf '%-52s %10s\n' "published within the time limit" "$( (( long_ms < limit_ms )) && echo yes || echo no)"

# 8. A fair share of the machine, with the first settings.
fair_share

# 7. The office pre-conversion against a bare soffice.
if [[ ! -x $home/kwOfficeToPdf ]] || ! command -v soffice > /dev/null; then
  echo "office pre-conversion: left out, LibreOffice or kwOfficeToPdf is missing"
  exit 0
fi
mkdir -p "$work/office/home"
printf 'Site notes\n\nThe first floor plan, revision 2.\nDimensions in millimetres.\n' > "$work/office/notes.txt"
bare_soffice() {
  HOME=$work/office/home soffice --headless --convert-to pdf --outdir "$work/office/bare" "$work/office/notes.txt" \
    > /dev/null 2>&1
}
bare_soffice  # its profile made once, as a user's is
# The converter's kept profile made as the installation is laid out, by what scripts/serve runs.
start=$(now_ms)
"$top/scripts/office-profile" "$home" > /dev/null
profile_ms=$(( $(now_ms) - start ))
[[ -d $home/kwOfficeToPdf.profile ]] || { echo "bench: the office converter's profile was not made" >&2; exit 1; }
converted=()
bare=()
for _ in $(seq "$runs"); do
  rm -f "$work/office/notes.txt.pdf"
  start=$(now_ms)
  "$home/kwOfficeToPdf" "$work/office/notes.txt" "$work/office/notes.txt.pdf" > /dev/null 2>&1 || true
  converted+=($(( $(now_ms) - start )))
  [[ -s $work/office/notes.txt.pdf ]] || { echo "bench: kwOfficeToPdf wrote no PDF" >&2; exit 1; }
  start=$(now_ms)
  bare_soffice
  bare+=($(( $(now_ms) - start )))
done
compare "office pre-conversion of a small text document, median of $runs runs" \
  "kwOfficeToPdf" "$(median_of "${converted[@]}")" \
  "soffice --headless --convert-to pdf" "$(median_of "${bare[@]}")" \
  "ratio (kwOfficeToPdf / soffice)"
printf '%-52s %10s ms\n' "its profile, made as the installation is laid out" "$profile_ms"
printf '%-52s %10s ms\n' "the first conversion after it" "${converted[0]}"
