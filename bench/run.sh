#!/usr/bin/env bash
# Runs every benchmark and prints its figures; never fails a build on a figure.
set -uo pipefail
build_dir=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
for b in "$build_dir"/bin/*_bench; do
  [ "$(basename "$b")" = edge_bench ] && continue
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" || echo "(benchmark $(basename "$b") failed)"
done
echo "== HTTP load"
bash bench/http_health.sh "$build_dir"
echo "== request cost against a bare Boost.Beast server"
bash bench/request_cost.sh "$build_dir"
echo "== remembered reads on PostgreSQL"
bash bench/pg_reads.sh "$build_dir"
echo "== the itinerary right after a change, and writes to it"
bash bench/itinerary_cost.sh "$build_dir"
echo "== place searches under load"
bash bench/places_bench.sh "$build_dir"
echo "== edge: large uploads and a connection flood"
bash bench/edge_bench.sh "$build_dir"
echo "== photo processing and video uploads"
bash bench/media_bench.sh "$build_dir"
