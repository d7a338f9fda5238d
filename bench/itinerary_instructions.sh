#!/usr/bin/env bash
# Instructions per request of the plan screen's reads and of the itinerary's
# writes on the seeded 300-stop trip (bench/lib.sh), counted by callgrind
# over every thread of the server: a figure that does not depend on how busy
# the machine is. Remembered reads are off, so each read does its work.
# BENCH_REQUESTS sets how many requests each figure averages (default 20);
# BENCH_PROFILES=<folder> keeps each figure's callgrind file there, for
# callgrind_annotate.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
build_dir=${1:-build}
port=${BENCH_PORT:-19093}
n=${BENCH_REQUESTS:-20}
command -v valgrind >/dev/null || { echo "valgrind is missing: bash scripts/install-deps.sh" >&2; exit 1; }
start_bench_server "$build_dir" "$port"
seed_bench_trips
# A place of the group that is on no day yet: what a new stop names.
place=$(sqlite3 "$db" "SELECT id FROM places WHERE name = 'Place 1'")
stop=$(sqlite3 "$db" "SELECT id FROM trip_stops WHERE trip_id = '$trip' ORDER BY created_at, id LIMIT 1")
kill "$pid"
wait "$pid" 2>/dev/null || true

root=$(cd "$(dirname "$0")/.." && pwd)
binary="$root/$build_dir/bin/wanderkin-backend"
[[ "$build_dir" = /* ]] && binary="$build_dir/bin/wanderkin-backend"
env PORT="$port" BIND_ADDR=127.0.0.1 DATA_DIR="$work/data" HOME="$work" HUB_URL=http://127.0.0.1:9 \
  WANDERKIN_READ_CACHE_MB=0 \
  valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$work/cg.out" "$binary" >/dev/null 2>"$work/vg.log" &
pid=$!
for _ in $(seq 600); do
  curl -fsS "http://127.0.0.1:$port/health" >/dev/null 2>&1 && break
  sleep 0.2
done
callgrind_control -i on "$pid" >/dev/null 2>&1

auth="Authorization: Bearer $token"
base="http://127.0.0.1:$port/api/trips/$trip"
# Instructions of `n` requests made one after another, divided by n; the
# first request runs outside the count (statements prepared, caches warm).
# `request <i>` makes the i-th request.
count() {
  local name=$1 request=$2
  "$request" 0
  callgrind_control -z "$pid" >/dev/null 2>&1
  for i in $(seq "$n"); do "$request" "$i"; done
  callgrind_control -d "$pid" >/dev/null 2>&1
  local file total
  file=$(ls -t "$work"/cg.out.* | head -1)
  total=$(awk '/^summary:/ {print $2}' "$file")
  [ -n "${BENCH_PROFILES:-}" ] && cp "$file" "$BENCH_PROFILES/$request.callgrind"
  printf '%-52s %12d instructions per request\n' "$name" $((total / n))
}
get() { curl -sS -o /dev/null -H "$auth" "$@"; }
send() { curl -sS -o /dev/null -H "$auth" -H "Content-Type: application/json" "$@"; }
trip_read() { get "$base"; }
places_read() { get "$base/places"; }
slots_read() { get "$base/slots"; }
add_stop() { send -X POST -d "{\"place_id\":\"$place\",\"day_number\":1}" "$base/places"; }
# Each move goes to another day than the last, so every one moves.
move_stop() { send -X PUT -d "{\"day_number\":$((2 + $1 % 2))}" "$base/places/$stop"; }
reorder() { send -X PUT -d "{\"items\":[{\"place_id\":\"$place\",\"day_number\":$((3 + $1 % 2)),\"order\":4}]}" "$base/places/reorder"; }

count "GET /api/trips/:id" trip_read
count "GET /api/trips/:id/places (300 stops)" places_read
count "GET /api/trips/:id/slots (30 blocks)" slots_read
count "POST /api/trips/:id/places (day 1)" add_stop
count "PUT /api/trips/:id/places/:stopId (a day on)" move_stop
count "PUT /api/trips/:id/places/reorder (one place's stops)" reorder
