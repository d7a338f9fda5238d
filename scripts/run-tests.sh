#!/usr/bin/env bash
# Runs every suite: unit and integration tests, and the database suite
# against a throwaway PostgreSQL server on loopback.
set -euo pipefail
build_dir=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

pg_dir=""
cleanup() {
  # Stop exactly our own server: other runs may share this machine.
  if [ -n "$pg_dir" ]; then bash scripts/pg-stop.sh "$pg_dir" >/dev/null 2>&1 || true; fi
}
trap cleanup EXIT

if [ -x scripts/pg-start.sh ] || [ -f scripts/pg-start.sh ]; then
  # pg-start.sh prints WANDERKIN_TEST_PG_DIR=... then WANDERKIN_TEST_PG_DSN=...
  started=$(bash scripts/pg-start.sh)
  pg_dir=$(sed -n 's/^WANDERKIN_TEST_PG_DIR=//p' <<<"$started")
  export "$(tail -n 1 <<<"$started")"
fi

ctest --test-dir "$build_dir" --output-on-failure -j 2
