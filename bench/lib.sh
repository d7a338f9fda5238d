# Shared by the load scripts: start the real server in a temporary data
# folder and wait until it answers. Sets `work` (the folder) and `pid`; the
# server and the folder go away when the script exits.
# Usage: start_server <build dir> <port> [VAR=value ...]
start_server() {
  work=$(mktemp -d)
  trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$work"' EXIT
  launch_server "$@"
}

# Stops the server and starts it again on the same data folder, with the
# settings given. Usage: restart_server <build dir> <port> [VAR=value ...]
restart_server() {
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null || true
  launch_server "$@"
}

launch_server() {
  local build_dir=$1 port=$2
  shift 2
  local root binary
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  # A build folder given relative to the project, or anywhere by its full path.
  binary="$root/$build_dir/bin/wanderkin-backend"
  [[ "$build_dir" = /* ]] && binary="$build_dir/bin/wanderkin-backend"
  # The hub stays out of reach: a closed port on loopback.
  env PORT="$port" BIND_ADDR=127.0.0.1 DATA_DIR="$work/data" HOME="$work" HUB_URL=http://127.0.0.1:9 "$@" \
    "$binary" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 100); do
    if curl -fsS "http://127.0.0.1:$port/health" >/dev/null 2>&1; then
      # Another server may hold the port while ours has already given up.
      kill -0 "$pid" 2>/dev/null && return 0
      echo "server exited at start (port $port in use?)" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "server did not start on port $port" >&2
  return 1
}

# Requests per second of one wrk run (BENCH_SECONDS long, or `duration`);
# the rest of wrk's report goes to stderr.
rate() {
  local out
  out=$(wrk -t2 -c50 -d"${duration:-${BENCH_SECONDS:-10}}s" "$@")
  echo "$out" >&2
  echo "$out" | awk '/Requests\/sec/ {print $2}'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }

# The yardstick of the ratios: a bare Boost.Beast coroutine server answering
# /health (bench/bare_health.cpp), measured in the same run. Sets `base`.
# Usage: measure_bare <build dir> <port>
measure_bare() {
  "$1/bin/bare_health" "$2" &
  local bare=$!
  sleep 0.3
  echo "== bare Boost.Beast GET /health"
  base=$(rate "http://127.0.0.1:$2/health")
  kill "$bare"
  wait "$bare" 2>/dev/null || true
}

# For scripts that seed the database with sqlite3: a personal API token and
# its stored hash, a fixed creation time, and a random version-4 id in SQL.
token="wk_$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')"
hash=$(printf '%s' "$token" | sha256sum | cut -d' ' -f1)
now="2025-01-01 00:00:00.000000+00:00"
uuid="(lower(hex(randomblob(4))) || '-' || lower(hex(randomblob(2))) || '-4' || substr(lower(hex(randomblob(2))), 2)
  || '-' || substr('89ab', 1 + abs(random()) % 4, 1) || substr(lower(hex(randomblob(2))), 2) || '-'
  || lower(hex(randomblob(6))))"

# The server with an administrator (`email`) holding the personal API token
# `token`; sets `db`, the database to seed.
email=bench@example.test
# On PostgreSQL (set `pg_dsn` and pass DATABASE_URL) seed_bench_trips_pg
# gives the token instead.
# Usage: start_bench_server <build dir> <port> [VAR=value ...]
start_bench_server() {
  local build_dir=$1 port=$2
  shift 2
  start_server "$build_dir" "$port" ADMIN_EMAIL=$email ADMIN_PASSWORD=bench-password-1 JWT_SECRET=bench-jwt-secret "$@"
  db="$work/data/wanderkin.db"
  [ -n "${pg_dsn:-}" ] && return 0
  sqlite3 -bail "$db" ".timeout 5000" "UPDATE users SET api_token_hash = '$hash' WHERE email = '$email'"
}

# The seed as SQL for "sqlite" (sqlite3) or "postgres" (psql).
bench_seed_sql() {
  local id=$uuid jsonb="" no=0 created="printf('2025-01-01 00:00:%02d.%06d+00:00', n / 60, n)"
  if [ "$1" = postgres ]; then
    id="gen_random_uuid()" jsonb="::jsonb" no=false
    created="timestamptz '2025-01-01 00:00:00+00' + (n / 60) * interval '1 second' + n * interval '1 microsecond'"
  fi
  cat <<SQL
BEGIN;
CREATE TEMP TABLE seq(n INTEGER PRIMARY KEY);
WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 300) INSERT INTO seq SELECT n FROM s;
CREATE TEMP TABLE ids AS SELECT $id AS g, (SELECT id FROM users WHERE email = '$email') AS u;
INSERT INTO groups (id, name, created_by, created_at) SELECT g, 'Bench', u, '$now' FROM ids;
INSERT INTO group_members (id, group_id, user_id, nickname, role, created_at) SELECT $id, g, u, '', 'owner', '$now' FROM ids;
INSERT INTO places (id, group_id, name, lat, lng, category, country, city, address, notes, metadata, google_maps_url,
                    status, source, created_at, updated_at)
  SELECT $id, g, 'Place ' || n, 41.9 + n / 1000.0, 12.5 + n / 1000.0, 'attraction', 'Italy', 'Rome', 'Via ' || n, '',
         ('{"opening_hours":"9-18","rating_count":' || n || '}')$jsonb, 'https://maps.example/' || n, 'active', 'manual', '$now', '$now'
  FROM seq, ids;
INSERT INTO trips (id, user_id, title, destination, start_date, end_date, status, cover_photo_url, ai_suggestions,
                   group_id, uid, origin_server_id, created_at, updated_at)
  SELECT $id, u, 'Trip ' || n, 'Rome', '2025-06-01 00:00:00.000000+00:00', '2025-06-30 00:00:00.000000+00:00',
         'planning', '', '{}', g, $id, '', $created, '$now'
  FROM seq, ids WHERE n <= 200;
INSERT INTO trip_containers (id, trip_id, kind, day_number, slot_type, start_time, end_time, "order", created_at)
  SELECT $id, id, 'shortlist', NULL, '', '', '', 0, '$now' FROM trips;
INSERT INTO trip_containers (id, trip_id, kind, day_number, slot_type, start_time, end_time, "order", created_at)
  SELECT $id, t.id, 'unscheduled', s.n, '', '', '', -1, '$now' FROM trips t JOIN seq s ON s.n <= 30;
-- The planned trip: each day 7 stops without a time and 3 in a lunch block.
CREATE TEMP TABLE bench AS SELECT id FROM trips WHERE title = 'Trip 1';
INSERT INTO trip_containers (id, trip_id, kind, day_number, slot_type, start_time, end_time, "order", created_at)
  SELECT $id, b.id, 'block', s.n, 'lunch', '12:00', '13:30', 1, '$now' FROM bench b JOIN seq s ON s.n <= 30;
INSERT INTO trip_stops (id, trip_id, container_id, place_id, "order", is_alternative, personal_notes, transit_from_prev,
                        visited_at, created_at)
  SELECT $id, b.id, c.id, p.id, k.n - 1, $no, 'note ' || k.n, NULL, NULL, '$now'
  FROM bench b JOIN seq d ON d.n <= 30 JOIN seq k ON k.n <= 10
  JOIN trip_containers c ON c.trip_id = b.id AND c.day_number = d.n AND c.kind = CASE WHEN k.n <= 7 THEN 'unscheduled' ELSE 'block' END
  JOIN places p ON p.name = 'Place ' || ((d.n - 1) * 10 + k.n);
COMMIT;
SELECT 'seeded: ' || (SELECT COUNT(*) FROM trips) || ' trips, ' || (SELECT COUNT(*) FROM trip_stops) || ' stops';
SQL
}

# Seeds the bench server's database (start_bench_server first): 300 places
# and 200 trips in one group of the administrator, the first trip planned
# over 30 days with 10 stops each. Sets `trip`, that trip's id. The server
# has made the schema; the database is in WAL mode, so this runs beside it.
seed_bench_trips() {
  { echo ".timeout 5000"; bench_seed_sql sqlite; } | sqlite3 -bail "$db"
  trip=$(sqlite3 "$db" "SELECT id FROM trips WHERE title = 'Trip 1'")
}

# The same on PostgreSQL at `pg_dsn` (start_bench_server with DATABASE_URL).
seed_bench_trips_pg() {
  psql -q -v ON_ERROR_STOP=1 "$pg_dsn" -c "UPDATE users SET api_token_hash = '$hash' WHERE email = '$email'" >/dev/null
  bench_seed_sql postgres | psql -q -v ON_ERROR_STOP=1 "$pg_dsn" >/dev/null
  trip=$(psql -qAt "$pg_dsn" -c "SELECT id FROM trips WHERE title = 'Trip 1'")
}
