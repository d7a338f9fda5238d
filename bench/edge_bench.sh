#!/usr/bin/env bash
# The edge under load. Targets: 48 concurrent 100 MiB uploads, refused for
# want of credentials and accepted with them, keep the server's anonymous
# resident memory (RssAnon) under 200 MB; while 24,000 connections are
# attempted (half silent, half stalled inside their headers), /health
# answers a new client within 100 ms; once the flood has passed, RssAnon
# comes back to within 16 MB of what it was before it.
# Usage: edge_bench.sh [build dir]; EDGE_CLIENTS, EDGE_UPLOAD_MIB, EDGE_FLOOD
# and BENCH_PORT change the load.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
build_dir=${1:-build}
port=${BENCH_PORT:-19090}
clients=${EDGE_CLIENTS:-48}
mib=${EDGE_UPLOAD_MIB:-100}
conns=${EDGE_FLOOD:-24000}
load="$build_dir/bin/edge_load"
secret=edge-bench-secret

start_server "$build_dir" "$port" ADMIN_EMAIL=bench@example.test ADMIN_PASSWORD=bench-password-1 JWT_SECRET=$secret
token=$("$load" token "$work/data" "$port" "$secret")
echo "server RssAnon at rest: $(awk '/RssAnon/ {print $2}' /proc/$pid/status) kB"

echo "-- $clients uploads of $mib MiB without credentials (target: RssAnon < 200 MB)"
"$load" upload "$port" "$pid" "$clients" $((mib << 20)) /api/groups
# A JSON route takes 1 MiB: these are refused unread too, after authentication.
echo "-- $clients uploads of $mib MiB with credentials (target: RssAnon < 200 MB)"
"$load" upload "$port" "$pid" "$clients" $((mib << 20)) /api/groups "Authorization: Bearer $token"

before=$(awk '/RssAnon/ {print $2}' /proc/$pid/status)
echo "-- flood of $conns connections (target: /health within 100 ms)"
limit=$(awk '/Max open files/ {print $4}' /proc/$pid/limits)
echo "server open-files limit: $limit"
half=$((conns / 2))
"$load" flood "$port" "$half" 20 &
f1=$!
"$load" flood "$port" "$((conns - half))" 20 &
f2=$!
# Probes start while the flood is still being accepted.
sleep 1
"$load" probe "$port" 60
echo "server descriptors in use: $(ls /proc/$pid/fd | wc -l), RssAnon $(awk '/RssAnon/ {print $2}' /proc/$pid/status) kB"
wait $f1 $f2
echo "-- after the flood"
"$load" probe "$port" 5
sleep 5
after=$(awk '/RssAnon/ {print $2}' /proc/$pid/status)
echo "RssAnon before the flood $before kB, after it $after kB (target: growth < 16384 kB): $((after - before)) kB"
