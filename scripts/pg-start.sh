#!/usr/bin/env bash
# Starts a throwaway PostgreSQL 15 server for the tests: a new cluster in a
# temporary folder, listening on 127.0.0.1 only at a free port, its unix
# socket inside that folder, trust authentication, fsync off.
#
# Standard output, and nothing else there:
#   WANDERKIN_TEST_PG_DIR=/tmp/wk-pg.XXXXXX
#   WANDERKIN_TEST_PG_DSN=postgres://wanderkin@127.0.0.1:PORT/wanderkin_test?sslmode=disable
# (the DSN line last; also written to $WANDERKIN_TEST_PG_DIR/dsn).
# Stop it with scripts/pg-stop.sh [dir]; without an argument that stops the
# most recently started server.
#
# PostgreSQL refuses to run as root, so as root the server runs as an
# unprivileged user: $WANDERKIN_PG_USER, else "nobody", else a system user
# "wanderkin-test" made for the purpose.
set -euo pipefail

bin=${WANDERKIN_PG_BIN:-/usr/lib/postgresql/15/bin}
if [ ! -x "$bin/initdb" ] || [ ! -x "$bin/pg_ctl" ]; then
  echo "pg-start: PostgreSQL 15 not found in $bin (run scripts/install-deps.sh)" >&2
  exit 1
fi

state_dir=${TMPDIR:-/tmp}/wanderkin-test-pg.$(id -u)
mkdir -p "$state_dir"
chmod 0700 "$state_dir"

dir=$(mktemp -d "${TMPDIR:-/tmp}/wk-pg.XXXXXX")
touch "$dir/.wanderkin-test-pg"  # pg-stop.sh removes only folders carrying this mark
chmod 0755 "$dir"

as_server=()
if [ "$(id -u)" -eq 0 ]; then
  user=${WANDERKIN_PG_USER:-}
  if [ -z "$user" ]; then
    if id nobody >/dev/null 2>&1; then
      user=nobody
    else
      user=wanderkin-test
      id "$user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
    fi
  fi
  chown "$user" "$dir"
  as_server=(runuser -u "$user" --)
fi

fail() {
  echo "pg-start: $*" >&2
  if [ -f "$dir/server.log" ]; then tail -n 20 "$dir/server.log" >&2 || true; fi
  (cd "$dir" && "${as_server[@]}" "$bin/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1) || true
  rm -rf "$dir"
  exit 1
}

cd "$dir"  # the server user may not be able to read the caller's folder
"${as_server[@]}" mkdir "$dir/sock"
"${as_server[@]}" "$bin/initdb" -D "$dir/data" -U wanderkin --auth=trust --encoding=UTF8 --locale=C -N \
  >"$dir/initdb.log" 2>&1 || fail "initdb failed: $(tail -n 5 "$dir/initdb.log")"

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

port=""
for _ in $(seq 1 20); do
  candidate=$((20000 + RANDOM % 40000))
  if listening "$candidate"; then continue; fi
  if "${as_server[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "-c listen_addresses=127.0.0.1 -p $candidate -k $dir/sock -c fsync=off -c synchronous_commit=off -c full_page_writes=off" \
    start >/dev/null 2>&1; then
    port=$candidate
    break
  fi
  # Only a lost race for the port is worth another try.
  grep -q "could not bind\|Address already in use" "$dir/server.log" 2>/dev/null || fail "server did not start"
done
[ -n "$port" ] || fail "no free port found"

"$bin/createdb" -h 127.0.0.1 -p "$port" -U wanderkin wanderkin_test >/dev/null 2>&1 || fail "createdb failed"
# pg_trgm in public, where an installation's database keeps it: each test
# gets a schema of its own that is dropped when it ends, and an extension
# made there would go with it, with the indexes of the tests beside it.
"$bin/psql" -h 127.0.0.1 -p "$port" -U wanderkin -d wanderkin_test -qAt -c "CREATE EXTENSION IF NOT EXISTS pg_trgm SCHEMA public" \
  >/dev/null 2>&1 || fail "pg_trgm could not be made"

dsn="postgres://wanderkin@127.0.0.1:$port/wanderkin_test?sslmode=disable"
echo "$dsn" >"$dir/dsn"
echo "$dir" >>"$state_dir/started"
echo "pg-start: PostgreSQL $("$bin/postgres" --version | awk '{print $3}') on 127.0.0.1:$port in $dir" >&2
echo "WANDERKIN_TEST_PG_DIR=$dir"
echo "WANDERKIN_TEST_PG_DSN=$dsn"
