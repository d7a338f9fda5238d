#!/usr/bin/env bash
# Two builds of the server measured in one run, so a change's cost shows
# against the same machine state: the request costs (ratios to a bare
# Boost.Beast server) and the place searches, old and new taking turns.
# Usage: bash bench/compare.sh <old build dir> <new build dir> [rounds]
set -uo pipefail
old=${1:?old build dir}
new=${2:?new build dir}
rounds=${3:-2}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
for dir in "$old" "$new"; do
  for bin in wanderkin-backend bare_health; do
    [ -x "$dir/bin/$bin" ] || { echo "compare: $dir/bin/$bin is missing" >&2; exit 1; }
  done
done

summary() { sed -n '/^== summary/,$p'; }
places() { awk '/^== GET/ {name=$0} /Requests\/sec/ {printf "%-24s %s req/s\n", substr(name, 4, 24), $2}'; }

for round in $(seq "$rounds"); do
  for side in old new; do
    dir=$old
    [ "$side" = new ] && dir=$new
    echo "== round $round, $side ($dir)"
    bash bench/request_cost.sh "$dir" 2>/dev/null | summary
    bash bench/places_bench.sh "$dir" 2>/dev/null | places
  done
done
