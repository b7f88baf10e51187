#!/usr/bin/env bash
# The main road measured on whole processes, each figure beside a baseline on the same machine:
#   1. page requests per second for a page file in the cache (FileStreamPage answered from the
#      cache), against the same file fetched from /cache by the static file service of kwhttpd;
#   2. the time to the first page of a 50-page PDF that is not cached (a FileStreamPage request
#      that runs the cache processor), against mutool draw rendering that page at the same size.
#      A PDF's page count is unknown until its pages are loaded, so that first run publishes every
#      page of the document into the cache; mutool draw of all 50 pages is shown beside it.
#
#   Serravo/KwHttpGate/bench/run.sh [--build DIR] [--duration SECONDS] [--runs N]
#
# --build     a build folder holding the installation in home/ (default build/release; build it
#             with cmake --preset release && cmake --build --preset release)
# --duration  seconds per wrk run (default 10)
# --runs      conversions timed for the first page, the median is reported (default 5)
#
# The installation is laid out in a temporary folder with its modules registered; kwhttpd listens
# on 127.0.0.1 only and is stopped by its PID. Needs wrk, ImageMagick's convert and mutool
# (scripts/setup installs them); the second figure needs the PDF import filter.
set -euo pipefail
top=$(cd "$(dirname "$0")/../../.." && pwd)
build=$top/build/release
duration=10
runs=5
while [[ $# -gt 0 ]]; do
  case $1 in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --duration) duration=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--duration SECONDS] [--runs N]" >&2; exit 2 ;;
  esac
done

built=$build/home
for part in kwhttpd KwHttpGate.so kwpageworker kwregsvr; do
  [[ -e $built/$part ]] || { echo "bench: $built/$part is missing; build the release first" >&2; exit 1; }
done
for tool in wrk convert mutool curl; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is not installed (scripts/setup installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
pid=
cleanup() {
  if [[ -n $pid ]]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The installation: the built deliverables linked, the cache processor copied (it keeps its log
# beside itself), the modules registered in a registry of its own.
home=$work/home
mkdir -p "$home/cache" "$home/registry" "$work/docs"
for file in "$built"/*; do ln -s "$file" "$home/$(basename "$file")"; done
rm "$home/kwpageworker" && cp "$built/kwpageworker" "$home/kwpageworker"
export KW_REGISTRY=$home/registry
mapfile -t modules < <(grep -v '^$' "$build/registered-modules.txt")
(cd "$home" && ./kwregsvr "${modules[@]}" > /dev/null)
: > "$home/kwhttpgate.ini"

"$home/kwhttpd" --home "$home" --listen 127.0.0.1:0 > "$work/kwhttpd.out" 2> "$work/kwhttpd.err" &
pid=$!
for _ in $(seq 100); do grep -q 'listening on' "$work/kwhttpd.out" && break; sleep 0.1; done
server=$(sed -n 's|^kwhttpd: listening on \(http://[^/]*\)/$|\1|p' "$work/kwhttpd.out")
[[ -n $server ]] || { echo "bench: kwhttpd did not start:" >&2; cat "$work/kwhttpd.err" >&2; exit 1; }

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
page_body() { echo "Command=FileStreamPage&Layout=0&Page=$2&FileName=$(encode "$1")"; }
request_page() {  # request_page FILE PAGE: the reply's content type
  curl -sf -o "$work/reply.kwc" -w '%{content_type}' --data-binary "$(page_body "$1" "$2")" "$server/kwhttpgate?FormRequest"
}
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }

threads=$(( $(nproc) < 4 ? $(nproc) : 4 ))
measure() {  # measure URL [wrk options]: requests per second
  local url=$1
  shift
  wrk -t"$threads" -c16 -d"${duration}s" "$@" "$url" | awk '/Requests\/sec/ {print $2}'
}

# 1. A cached page against the same file from /cache.
convert -size 1600x1200 gradient:red-blue "$work/docs/plan.tga"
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

# 2. The first page of a 50-page PDF not yet cached, against mutool draw of that page.
if ! grep -qx 'KwImport_PDF.so' "$build/registered-modules.txt"; then
  echo "first page of a 50-page PDF: left out, the PDF import filter is not built"
  exit 0
fi
printf '%%%%MediaBox 0 0 612 792\n%%%%Font F1 Helvetica\nBT /F1 48 Tf 72 600 Td (Page) Tj ET\n0.2 0.4 0.8 rg 72 72 468 400 re f\n' \
  > "$work/page.txt"
pages=()
for _ in $(seq 50); do pages+=("$work/page.txt"); done
mutool create -o "$work/docs/sheets.pdf" "${pages[@]}"

served=()
drawn=()
drawnAll=()
for _ in $(seq "$runs"); do
  rm -rf "${home:?}/cache/"*
  start=$(now_ms)
  [[ $(request_page "$work/docs/sheets.pdf" 0) == image/kwc ]] || { echo "bench: the PDF page was not published" >&2; exit 1; }
  served+=($(( $(now_ms) - start )))
  # The engine draws the page image with its longer side at 2048 pixels.
  start=$(now_ms)
  mutool draw -q -h 2048 -o "$work/page1.png" "$work/docs/sheets.pdf" 1 2> /dev/null
  drawn+=($(( $(now_ms) - start )))
  start=$(now_ms)
  mutool draw -q -h 2048 -o "$work/page%d.png" "$work/docs/sheets.pdf" 2> /dev/null
  drawnAll+=($(( $(now_ms) - start )))
done
first=$(printf '%s\n' "${served[@]}" | median)
draw=$(printf '%s\n' "${drawn[@]}" | median)
drawAll=$(printf '%s\n' "${drawnAll[@]}" | median)
echo "first page of a 50-page PDF, median of $runs runs"
printf '%-52s %10s ms\n' "FileStreamPage, not cached (cache processor run)" "$first"
printf '%-52s %10s ms\n' "mutool draw of that page at 2048 pixels" "$draw"
printf '%-52s %10s\n' "ratio (FileStreamPage / mutool draw)" "$(ratio "$first" "$draw")"
printf '%-52s %10s ms\n' "mutool draw of all 50 pages at 2048 pixels" "$drawAll"
printf '%-52s %10s\n' "ratio (FileStreamPage / mutool draw of all pages)" "$(ratio "$first" "$drawAll")"
