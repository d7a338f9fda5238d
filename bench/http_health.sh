#!/usr/bin/env bash
# Load on GET /health with the request logger writing to the log file, then
# the server's resident memory when idle.
set -euo pipefail
build_dir=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/$build_dir/bin/wanderkin-backend"
work=$(mktemp -d)
port=${BENCH_PORT:-19088}
duration=${BENCH_SECONDS:-10}

PORT=$port BIND_ADDR=127.0.0.1 DATA_DIR="$work/data" HOME="$work" "$bin" >/dev/null 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do
  curl -fsS "http://127.0.0.1:$port/health" >/dev/null 2>&1 && break
  sleep 0.1
done

sleep 1
idle_kb=$(awk '/VmRSS/ {print $2}' /proc/$pid/status)
echo "idle resident memory before load: $((idle_kb / 1024)) MiB (${idle_kb} kB)"
wrk -t2 -c50 -d"${duration}s" "http://127.0.0.1:$port/health"
sleep 1
after_kb=$(awk '/VmRSS/ {print $2}' /proc/$pid/status)
echo "resident memory after load: $((after_kb / 1024)) MiB (${after_kb} kB)"
echo "log records written: $(wc -l < "$work/data/wanderkin.log")"
