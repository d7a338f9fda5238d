#!/usr/bin/env bash
# Load on the place searches, against a bare Boost.Beast server answering
# /health (bench/bare_health.cpp) measured in the same run; 20,000 places
# over 10 groups around Rome, the caller (a personal API token) in one:
#   GET /api/places?q=museum&limit=100  100 of the caller's 2,000 match  target >= 0.10 of bare
#   GET /api/places/nearby              5 km, about 180 places of all
#                                       groups in the box                 target >= 0.06 of bare
# First on SQLite, the data written with sqlite3 once the server has made
# the schema (WAL mode, so beside the server); then the same on PostgreSQL
# when scripts/pg-start.sh can start one, the data written with psql.
# BENCH_SECONDS sets each run's length; BENCH_HOLD=<seconds> keeps the
# seeded SQLite server up first, for profiling by hand.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
build_dir=${1:-build}
port=${BENCH_PORT:-19090}
duration=${BENCH_SECONDS:-10}
root=$(cd "$(dirname "$0")/.." && pwd)
start_bench_server "$build_dir" "$port"
pg_dir=""
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$work"; [ -z "$pg_dir" ] || bash "$root/scripts/pg-stop.sh" "$pg_dir" >/dev/null 2>&1' EXIT

sqlite3 -bail "$db" <<SQL
.timeout 5000
BEGIN;
CREATE TEMP TABLE seq(n INTEGER PRIMARY KEY);
WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 20000) INSERT INTO seq SELECT n FROM s;
CREATE TEMP TABLE g AS SELECT n AS k, $uuid AS id FROM seq WHERE n <= 10;
INSERT INTO groups (id, name, created_by, created_at)
  SELECT g.id, 'Group ' || g.k, (SELECT id FROM users WHERE email = '$email'), '$now' FROM g;
-- The caller belongs to the first group only; the other nine hold the rest.
INSERT INTO group_members (id, group_id, user_id, nickname, role, created_at)
  SELECT $uuid, g.id, (SELECT id FROM users WHERE email = '$email'), '', 'owner', '$now' FROM g WHERE g.k = 1;
-- Spread over about 110 x 80 km around Rome; one in 200 a museum (100 of the caller's).
INSERT INTO places (id, group_id, name, lat, lng, category, country, city, address, notes, metadata, google_maps_url,
                    status, source, created_at, updated_at)
  SELECT $uuid, g.id, CASE WHEN s.n % 200 = 0 THEN 'Museum ' ELSE 'Place ' END || s.n,
         41.9 + (abs(random()) % 100000) / 100000.0 - 0.5, 12.5 + (abs(random()) % 100000) / 100000.0 - 0.5,
         'attraction', 'Italy', 'Rome', 'Via ' || s.n, 'note ' || s.n,
         '{"opening_hours":"9-18"}', 'https://maps.example/' || s.n, 'active', 'manual',
         printf('2025-01-01 %02d:%02d:%02d.000000+00:00', s.n / 3600, s.n / 60 % 60, s.n % 60), '$now'
  FROM seq s JOIN g ON g.k = 1 + s.n % 10;
COMMIT;
SELECT 'seeded: ' || (SELECT COUNT(*) FROM places) || ' places in ' || (SELECT COUNT(*) FROM groups) || ' groups';
SQL

auth="Authorization: Bearer $token"
[ -n "${BENCH_HOLD:-}" ] && { echo "$token $port $pid"; sleep "$BENCH_HOLD"; }

measure_bare "$build_dir" $((port + 1))

summary=()
measure() {
  local engine=$1 name=$2 target=$3 url=$4
  echo "== $engine: $name"
  local probe
  probe=$(curl -sS -o /dev/null -w '%{http_code} %{size_download}' -H "$auth" "$url")
  echo "one request: status ${probe% *}, ${probe#* } bytes"
  local r
  r=$(rate -H "$auth" "$url")
  summary+=("$(printf '%-11s %-34s %9s req/s  %s of bare (target %s)' "$engine" "$name" "$r" "$(ratio "$r" "$base")" "$target")")
}
measure_places() {
  measure "$1" "GET /api/places?q=museum&limit=100" ">= 0.10" "http://127.0.0.1:$port/api/places?q=museum&limit=100"
  measure "$1" "GET /api/places/nearby" ">= 0.06" "http://127.0.0.1:$port/api/places/nearby?lat=41.9&lng=12.5"
}
measure_places SQLite

# The same data on PostgreSQL, in a database of its own on a throwaway server.
if started=$(bash "$root/scripts/pg-start.sh" 2>/dev/null); then
  pg_dir=$(sed -n 's/^WANDERKIN_TEST_PG_DIR=//p' <<<"$started")
  dsn=$(sed -n 's/^WANDERKIN_TEST_PG_DSN=//p' <<<"$started")
  psql=(/usr/lib/postgresql/15/bin/psql -v ON_ERROR_STOP=1 -qAt)
  "${psql[@]}" "$dsn" -c "CREATE DATABASE wanderkin_bench"
  dsn=${dsn/\/wanderkin_test/\/wanderkin_bench}
  restart_server "$build_dir" "$port" ADMIN_EMAIL=$email ADMIN_PASSWORD=bench-password-1 JWT_SECRET=bench-jwt-secret \
    DATABASE_URL="$dsn"
  "${psql[@]}" "$dsn" <<SQL
UPDATE users SET api_token_hash = '$hash' WHERE email = '$email';
BEGIN;
CREATE TEMP TABLE g AS SELECT k, gen_random_uuid() AS id FROM generate_series(1, 10) k;
INSERT INTO groups (id, name, created_by, created_at)
  SELECT g.id, 'Group ' || g.k, (SELECT id FROM users WHERE email = '$email'), '$now' FROM g;
INSERT INTO group_members (id, group_id, user_id, nickname, role, created_at)
  SELECT gen_random_uuid(), g.id, (SELECT id FROM users WHERE email = '$email'), '', 'owner', '$now' FROM g WHERE g.k = 1;
INSERT INTO places (id, group_id, name, lat, lng, category, country, city, address, notes, metadata, google_maps_url,
                    status, source, created_at, updated_at)
  SELECT gen_random_uuid(), g.id, CASE WHEN n % 200 = 0 THEN 'Museum ' ELSE 'Place ' END || n,
         41.9 + random() - 0.5, 12.5 + random() - 0.5, 'attraction', 'Italy', 'Rome', 'Via ' || n, 'note ' || n,
         '{"opening_hours":"9-18"}', 'https://maps.example/' || n, 'active', 'manual',
         timestamptz '2025-01-01 00:00:00+00' + n * interval '1 second', '$now'
  FROM generate_series(1, 20000) n JOIN g ON g.k = 1 + n % 10;
COMMIT;
ANALYZE;
SELECT 'seeded: ' || (SELECT COUNT(*) FROM places) || ' places in ' || (SELECT COUNT(*) FROM groups) || ' groups';
SQL
  measure_places PostgreSQL
else
  echo "== PostgreSQL: not measured (scripts/pg-start.sh could not start a server)"
fi

echo "== summary (bare Boost.Beast /health: $base req/s)"
printf '%s\n' "${summary[@]}"
