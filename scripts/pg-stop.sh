#!/usr/bin/env bash
# Stops a server started by scripts/pg-start.sh and removes its folder.
# Usage: pg-stop.sh [dir]; the folder defaults to $WANDERKIN_TEST_PG_DIR,
# else the most recently started server.
set -euo pipefail

bin=${WANDERKIN_PG_BIN:-/usr/lib/postgresql/15/bin}
state=${TMPDIR:-/tmp}/wanderkin-test-pg.$(id -u)/started

dir=${1:-${WANDERKIN_TEST_PG_DIR:-}}
if [ -z "$dir" ] && [ -s "$state" ]; then dir=$(tail -n 1 "$state"); fi
if [ -z "$dir" ]; then
  echo "pg-stop: no server to stop" >&2
  exit 0
fi
if [ ! -f "$dir/.wanderkin-test-pg" ]; then
  echo "pg-stop: $dir was not made by pg-start.sh; leaving it alone" >&2
  exit 1
fi

as_server=()
if [ "$(id -u)" -eq 0 ]; then
  owner=$(stat -c %U "$dir")
  [ "$owner" = root ] || as_server=(runuser -u "$owner" --)
fi
if [ -f "$dir/data/postmaster.pid" ]; then
  (cd "$dir" && "${as_server[@]}" "$bin/pg_ctl" -D "$dir/data" -m fast -w -t 30 stop >/dev/null 2>&1) ||
    (cd "$dir" && "${as_server[@]}" "$bin/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1) || true
fi
rm -rf "$dir"

if [ -f "$state" ]; then
  grep -vxF "$dir" "$state" >"$state.new" || true
  mv "$state.new" "$state"
fi
echo "pg-stop: stopped and removed $dir" >&2
