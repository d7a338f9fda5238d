#!/usr/bin/env bash
# Load on the place searches, authenticated with a personal API token:
#   GET /api/places/nearby  20,000 places over 10 groups around Rome, the
#                           caller in one group, default 5 km radius (target >= 3,000 req/s)
#   GET /api/places?q=      text search over the caller's 2,000 places  (target >= 5,000 req/s)
# The real server runs on SQLite in a temporary data folder; the data is
# written with sqlite3 once the server has made the schema (WAL mode).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
build_dir=${1:-build}
port=${BENCH_PORT:-19090}
duration=${BENCH_SECONDS:-10}
start_bench_server "$build_dir" "$port"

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
run() {
  local name=$1 url=$2
  echo "== $name"
  local probe
  probe=$(curl -sS -o /dev/null -w '%{http_code} %{size_download}' -H "$auth" "$url")
  echo "one request: status ${probe% *}, ${probe#* } bytes"
  wrk -t2 -c50 -d"${duration}s" -H "$auth" "$url"
}
[ -n "${BENCH_HOLD:-}" ] && { echo "$token $port $pid"; sleep "$BENCH_HOLD"; }
run "GET /api/places/nearby (20,000 places, 10 groups; target >= 3,000 req/s)" \
  "http://127.0.0.1:$port/api/places/nearby?lat=41.9&lng=12.5"
run "GET /api/places?q=museum (100 matches among the caller's 2,000 places; target >= 5,000 req/s)" \
  "http://127.0.0.1:$port/api/places?q=museum"
