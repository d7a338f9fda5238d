#!/usr/bin/env bash
# What one request costs, against a bare Boost.Beast coroutine server
# answering /health (bench/bare_health.cpp) measured in the same run:
#   GET /health                                  target >= 0.65 of bare
#   GET /api/trips        (first 20 of 200 trips) target >= 0.12 of bare
#   GET /api/trips/:id/places (30 days x 10 stops) target >= 0.025 of bare
# and the same reads answered 304 to a matching If-None-Match, and the
# itinerary's bytes on the wire as it is and in gzip. Repeated reads
# are remembered while the data holds; the script ends with the two reads
# worked out on every request (the remembering turned off).
# The real server runs on SQLite in a temporary data folder; once it has made
# the schema and the administrator, the data is written with sqlite3 (the
# database is in WAL mode, so this runs beside the server).
# BENCH_SECONDS sets each run's length; BENCH_HOLD=<seconds> keeps the seeded
# server up first, for profiling by hand.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
build_dir=${1:-build}
port=${BENCH_PORT:-19089}
duration=${BENCH_SECONDS:-10}
start_bench_server "$build_dir" "$port"

seed_bench_trips


auth="Authorization: Bearer $token"

[ -n "${BENCH_HOLD:-}" ] && { echo "$token $trip $port $pid"; sleep "$BENCH_HOLD"; }

measure_bare "$build_dir" $((port + 1))

summary=()
measure() {
  local name=$1 target=$2 url=$3
  shift 3
  echo "== $name"
  local probe
  probe=$(curl -sS -o /dev/null -w '%{http_code} %{size_download}' -H "$auth" "$@" "$url")
  echo "one request: status ${probe% *}, ${probe#* } bytes"
  local r
  r=$(rate -H "$auth" "$@" "$url")
  summary+=("$(printf '%-44s %10s req/s  %s of bare (target %s)' "$name" "$r" "$(ratio "$r" "$base")" "$target")")
}
etag() { curl -sS -o /dev/null -D - -H "$auth" "$1" | awk 'tolower($1) == "etag:" {sub(/\r$/, ""); print $2}'; }

list="http://127.0.0.1:$port/api/trips"
itinerary="http://127.0.0.1:$port/api/trips/$trip/places"

# Bytes on the wire for the itinerary, as it is and in gzip.
wire() { curl -sS -o /dev/null -w '%{size_download}' -H "$auth" "$@" "$itinerary"; }
plain_bytes=$(wire)
gzip_bytes=$(wire -H "Accept-Encoding: gzip")
echo "== itinerary bytes on the wire: $plain_bytes plain, $gzip_bytes gzip ($(ratio "$gzip_bytes" "$plain_bytes") of plain)"
measure "GET /health" ">= 0.65" "http://127.0.0.1:$port/health"
measure "GET /api/trips (20 of 200)" ">= 0.12" "$list"
measure "GET /api/trips/:id/places (300 stops)" ">= 0.025" "$itinerary"
measure "  same, Accept-Encoding: gzip" "-" "$itinerary" -H "Accept-Encoding: gzip"
for url in "$list" "$itinerary"; do
  tag=$(etag "$url")
  [ -n "$tag" ] || continue
  measure "  same, If-None-Match (304) ${url##*/api}" "-" "$url" -H "If-None-Match: $tag"
done

# The same reads worked out on every request: what a read costs when the
# data has just changed.
restart_server "$build_dir" "$port" WANDERKIN_READ_CACHE_MB=0
measure "GET /api/trips, not remembered" "-" "$list"
measure "GET /api/trips/:id/places, not remembered" "-" "$itinerary"

echo "== summary (bare Boost.Beast /health: $base req/s)"
printf '%s\n' "${summary[@]}"
echo "itinerary on the wire: $plain_bytes bytes plain, $gzip_bytes in gzip"
