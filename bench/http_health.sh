#!/usr/bin/env bash
# Load on GET /health with the request logger writing to the log file, then
# the server's resident memory when idle.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
build_dir=${1:-build}
port=${BENCH_PORT:-19088}
duration=${BENCH_SECONDS:-10}
start_server "$build_dir" "$port"

sleep 1
idle_kb=$(awk '/VmRSS/ {print $2}' /proc/$pid/status)
echo "idle resident memory before load: $((idle_kb / 1024)) MiB (${idle_kb} kB)"
wrk -t2 -c50 -d"${duration}s" "http://127.0.0.1:$port/health"
sleep 1
after_kb=$(awk '/VmRSS/ {print $2}' /proc/$pid/status)
echo "resident memory after load: $((after_kb / 1024)) MiB (${after_kb} kB)"
echo "log records written: $(wc -l < "$work/data/wanderkin.log")"
