#!/usr/bin/env bash
# Requests per second of kwhttpd, measured with wrk, beside a plain static file server on the same
# machine:
#   - the command IsBusy of the extension, against a 1-byte file of the static server;
#   - a 1 MiB file under /cache, against the same file of the static server.
#
#   Platform/Isapi/bench/run.sh [--build DIR] [--extension PATH] [--duration SECONDS]
#
# --build      a build folder holding home/kwhttpd (default build/release; build it first with
#              cmake --preset release && cmake --build --preset release)
# --extension  the extension module (default: home/KwHttpGate.so when it is built, otherwise the
#              test extension of the build, which answers IsBusy with "0" as well)
# --duration   seconds per run (default 10)
#
# The static server is the civetweb program (Debian package civetweb) when installed, otherwise
# python3 -m http.server. Both servers listen on 127.0.0.1 only and are stopped by their PIDs.
set -euo pipefail
top=$(cd "$(dirname "$0")/../../.." && pwd)
build=$top/build/release
extension=
duration=10
while [[ $# -gt 0 ]]; do
  case $1 in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --extension) extension=$2; shift 2 ;;
    --duration) duration=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--extension PATH] [--duration SECONDS]" >&2; exit 2 ;;
  esac
done

kwhttpd=$build/home/kwhttpd
[[ -x $kwhttpd ]] || { echo "bench: $kwhttpd is missing; build the release first" >&2; exit 1; }
if [[ -z $extension ]]; then
  extension=$build/home/KwHttpGate.so
  [[ -f $extension ]] || extension=$build/tests/kw_isapi_test_extension.so
fi
[[ -f $extension ]] || { echo "bench: no extension module at $extension" >&2; exit 1; }
command -v wrk >/dev/null || { echo "bench: wrk is not installed (scripts/setup installs it)" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home/cache/bench"
# The extension is loaded from the bench's own folder, beside links to the modules it needs, so
# that it keeps its settings and logs there and never writes into the measured installation.
for module in "$(dirname "$extension")"/*.so; do ln -s "$module" "$work/home/$(basename "$module")"; done
extension=$work/home/$(basename "$extension")
head -c 1048576 /dev/urandom > "$work/home/cache/bench/1mb.bin"
printf 0 > "$work/home/cache/bench/1b.txt"
chmod -R a+rX "$work"

# A port nobody answers on, for the static server.
free_port() {
  local port
  for port in $(seq 18100 18199); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "$port"; return; fi
  done
  return 1
}

wait_for() {  # wait_for URL: until the server answers (at most 10 s)
  for _ in $(seq 100); do curl -sf -o /dev/null "$1" && return 0; sleep 0.1; done
  echo "bench: nothing answers at $1" >&2
  return 1
}

"$kwhttpd" --home "$work/home" --cache "$work/home/cache" --extension "$extension" --listen 127.0.0.1:0 \
  > "$work/kwhttpd.out" 2> "$work/kwhttpd.err" &
pids+=($!)
for _ in $(seq 100); do grep -q 'listening on' "$work/kwhttpd.out" && break; sleep 0.1; done
ours=$(sed -n 's|^kwhttpd: listening on \(http://[^/]*\)/$|\1|p' "$work/kwhttpd.out")
[[ -n $ours ]] || { echo "bench: kwhttpd did not start:" >&2; cat "$work/kwhttpd.err" >&2; exit 1; }
busy=$(curl -sf "$ours/kwhttpgate?IsBusy")
[[ $busy == 0 ]] || { echo "bench: IsBusy answered '$busy', not 0" >&2; exit 1; }

port=$(free_port)
static=http://127.0.0.1:$port
if command -v civetweb >/dev/null; then
  baseline="the civetweb program ($( (civetweb -V 2>&1 || true) | head -1))"
  civetweb -document_root "$work/home/cache" -listening_ports "127.0.0.1:$port" -num_threads 256 \
    -enable_keep_alive yes -keep_alive_timeout_ms 2000 -tcp_nodelay 1 -enable_directory_listing no \
    -cgi_pattern '' -ssi_pattern '' > "$work/static.log" 2>&1 &
elif command -v python3 >/dev/null; then
  baseline="python3 -m http.server"
  python3 -m http.server --bind 127.0.0.1 --directory "$work/home/cache" "$port" > "$work/static.log" 2>&1 &
else
  echo "bench: no static file server (install civetweb or python3)" >&2
  exit 1
fi
pids+=($!)
wait_for "$static/bench/1b.txt"

threads=$(( $(nproc) < 4 ? $(nproc) : 4 ))
measure() {  # measure CONNECTIONS URL: requests per second and transfer rate
  wrk -t"$threads" -c"$1" -d"${duration}s" "$2" | awk '
    /Requests\/sec/ {rps = $2}
    /Transfer\/sec/ {rate = $2}
    /Non-2xx/ {bad = $NF}
    END {printf "%12s req/s %10s/s%s", rps, rate, bad ? "  (" bad " non-2xx replies)" : ""}'
}

echo "wrk: $threads threads, ${duration} s per run; extension $(basename "$extension")"
printf '%-44s %s\n' "kwhttpd IsBusy (64 connections)" "$(measure 64 "$ours/kwhttpgate?IsBusy")"
printf '%-44s %s\n' "static 1-byte file (64 connections)" "$(measure 64 "$static/bench/1b.txt")"
printf '%-44s %s\n' "kwhttpd /cache 1 MiB file (16 connections)" "$(measure 16 "$ours/cache/bench/1mb.bin")"
printf '%-44s %s\n' "static 1 MiB file (16 connections)" "$(measure 16 "$static/bench/1mb.bin")"
echo "static server: $baseline"
