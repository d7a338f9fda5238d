#!/usr/bin/env bash
# Runs every suite: unit and integration tests, and the database suite
# against a throwaway PostgreSQL server on loopback.
set -euo pipefail
build_dir=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

pg_started=""
cleanup() {
  if [ -n "$pg_started" ]; then bash scripts/pg-stop.sh >/dev/null 2>&1 || true; fi
}
trap cleanup EXIT

if [ -x scripts/pg-start.sh ] || [ -f scripts/pg-start.sh ]; then
  # pg-start.sh prints WANDERKIN_TEST_PG_DSN=... on its last line.
  dsn_line=$(bash scripts/pg-start.sh | tail -n 1)
  pg_started=1
  export "${dsn_line?}"
fi

ctest --test-dir "$build_dir" --output-on-failure -j 2
