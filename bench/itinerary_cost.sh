#!/usr/bin/env bash
# The plan screen's itinerary right after a change and writes to it, against
# a bare Boost.Beast coroutine server answering /health (bench/bare_health.cpp)
# measured in the same run, on the seeded 300-stop trip (bench/lib.sh) with
# remembered reads off, so every read does its work:
#   GET /api/trips/:id/places (300 stops)       target >= 0.03 of bare
#   GET /api/trips/:id/slots, GET /api/trips/:id  (the screen's other reads)
#   POST /api/trips/:id/places, 50 clients      target >= 0.06 of bare
# then how long a read waits while 50 clients keep adding stops (latency of
# two clients reading the slots beside them). The writes come last: each adds
# a stop, so the trip grows by thousands over a run.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
build_dir=${1:-build}
port=${BENCH_PORT:-19094}
duration=${BENCH_SECONDS:-10}
start_bench_server "$build_dir" "$port"
seed_bench_trips
place=$(sqlite3 "$db" "SELECT id FROM places WHERE name = 'Place 1'")
restart_server "$build_dir" "$port" WANDERKIN_READ_CACHE_MB=0

auth="Authorization: Bearer $token"

bare_port=$((port + 1))
"$build_dir/bin/bare_health" "$bare_port" &
bare=$!
trap 'kill $pid $bare 2>/dev/null; wait $pid $bare 2>/dev/null; rm -rf "$work"' EXIT
sleep 0.3
echo "== bare Boost.Beast GET /health"
base=$(rate "http://127.0.0.1:$bare_port/health")
kill $bare

summary=()
note() { summary+=("$(printf '%-46s %10s req/s  %s of bare (target %s)' "$1" "$2" "$(ratio "$2" "$base")" "$3")"); }
measure() {
  local name=$1 target=$2
  shift 2
  echo "== $name"
  local probe
  probe=$(curl -sS -o /dev/null -w '%{http_code} %{size_download}' -H "$auth" "$@")
  echo "one request: status ${probe% *}, ${probe#* } bytes"
  note "$name" "$(rate -H "$auth" "$@")" "$target"
}

trip_url="http://127.0.0.1:$port/api/trips/$trip"
measure "GET /api/trips/:id/places (300 stops)" ">= 0.03" "$trip_url/places"
measure "GET /api/trips/:id/slots (30 blocks)" "-" "$trip_url/slots"
measure "GET /api/trips/:id" "-" "$trip_url"

# Each request adds the same place to the next day, round the trip's 30.
cat >"$work/add.lua" <<LUA
wrk.headers["Content-Type"] = "application/json"
local day = 0
request = function()
  day = day % 30 + 1
  return wrk.format("POST", nil, nil,
                    '{"place_id":"$place","day_number":' .. day .. '}')
end
LUA
echo "== POST /api/trips/:id/places, 50 clients"
probe=$(curl -sS -o /dev/null -w '%{http_code}' -H "$auth" -H "Content-Type: application/json" \
  -d "{\"place_id\":\"$place\",\"day_number\":1}" "$trip_url/places")
echo "one request: status $probe"
note "POST /api/trips/:id/places (50 clients)" "$(rate -H "$auth" -s "$work/add.lua" "$trip_url/places")" ">= 0.06"

echo "== GET /api/trips/:id/slots, 2 clients, beside 50 adding stops"
wrk -t1 -c50 -d"${duration}s" -H "$auth" -s "$work/add.lua" "$trip_url/places" >"$work/writers.txt" &
writers=$!
sleep 1
reads=$(wrk -t1 -c2 -d"$((duration - 2))s" --latency -H "$auth" "$trip_url/slots")
wait $writers
echo "$reads"
echo "writers: $(awk '/Requests\/sec/ {print $2}' "$work/writers.txt") req/s"
read_p50=$(echo "$reads" | awk '$1 == "50%" {print $2}')
read_p99=$(echo "$reads" | awk '$1 == "99%" {print $2}')
summary+=("$(printf '%-46s p50 %s, p99 %s' "GET /api/trips/:id/slots beside 50 writers" "$read_p50" "$read_p99")")

echo "== summary (bare Boost.Beast /health: $base req/s)"
printf '%s\n' "${summary[@]}"
