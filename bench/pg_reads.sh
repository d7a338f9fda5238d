#!/usr/bin/env bash
# Remembered reads on PostgreSQL: GET /api/trips (first 20 of 200 trips) and
# GET /api/trips/:id/places (300 stops) with the remembering on and then off
# (WANDERKIN_READ_CACHE_MB=0), on a throwaway server from scripts/pg-start.sh,
# measured in the same run; the figure is the ratio on/off.
# BENCH_SECONDS sets each run's length.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
build_dir=${1:-build}
port=${BENCH_PORT:-19095}
duration=${BENCH_SECONDS:-10}
root=$(cd "$(dirname "$0")/.." && pwd)

started=$(bash "$root/scripts/pg-start.sh")
pg_dir=$(sed -n 's/^WANDERKIN_TEST_PG_DIR=//p' <<<"$started")
pg_dsn=$(sed -n 's/^WANDERKIN_TEST_PG_DSN=//p' <<<"$started")
stop_pg() { bash "$root/scripts/pg-stop.sh" "$pg_dir" >/dev/null 2>&1 || true; }
trap stop_pg EXIT
if ! start_bench_server "$build_dir" "$port" DATABASE_URL="$pg_dsn"; then
  stop_pg
  exit 1
fi
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$work"; stop_pg' EXIT
seed_bench_trips_pg

auth="Authorization: Bearer $token"
list="http://127.0.0.1:$port/api/trips"
itinerary="http://127.0.0.1:$port/api/trips/$trip/places"
for url in "$list" "$itinerary"; do
  code=$(curl -sS -o /dev/null -w '%{http_code}' -H "$auth" "$url")
  [ "$code" = 200 ] || { echo "GET $url answered $code" >&2; exit 1; }
done

echo "== remembered"
on_list=$(rate -H "$auth" "$list")
on_itinerary=$(rate -H "$auth" "$itinerary")
restart_server "$build_dir" "$port" DATABASE_URL="$pg_dsn" WANDERKIN_READ_CACHE_MB=0
echo "== not remembered"
off_list=$(rate -H "$auth" "$list")
off_itinerary=$(rate -H "$auth" "$itinerary")

echo "== summary (PostgreSQL, remembered / not remembered)"
printf '%-40s %10s req/s on, %10s off: %s\n' "GET /api/trips (20 of 200)" "$on_list" "$off_list" \
  "$(ratio "$on_list" "$off_list")"
printf '%-40s %10s req/s on, %10s off: %s\n' "GET /api/trips/:id/places (300 stops)" "$on_itinerary" \
  "$off_itinerary" "$(ratio "$on_itinerary" "$off_itinerary")"
