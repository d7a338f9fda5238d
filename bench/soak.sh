#!/usr/bin/env bash
# Memory under steady load: mixed reads and writes on a constant data set
# for SOAK_SECONDS (default 600), the server's anonymous resident memory
# (RssAnon) sampled every 10 s. Target: after the first minute it grows by
# at most 10 MB, with throughput no worse than before (compare two builds by
# running the script on each).
# The mix: trip lists, the 300-stop itinerary, and a title saved now and
# then (which makes the next reads be worked out again); one request in
# four ends its connection, as phones coming and going do.
# Usage: soak.sh [build dir]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
build_dir=${1:-build}
port=${BENCH_PORT:-19095}
seconds=${SOAK_SECONDS:-600}
start_bench_server "$build_dir" "$port"
seed_bench_trips

mix="$work/mix.lua"
cat >"$mix" <<LUA
local n = 0
request = function()
  n = n + 1
  local k = n % 20
  local h = {["Authorization"] = "Bearer $token"}
  if n % 4 == 0 then h["Connection"] = "close" end
  if k == 0 then
    h["Content-Type"] = "application/json"
    return wrk.format("PUT", "/api/trips/$trip", h, '{"title":"Trip 1"}')
  elseif k < 8 then
    return wrk.format("GET", "/api/trips/$trip/places", h)
  end
  return wrk.format("GET", "/api/trips", h)
end
LUA

rss() { awk '/RssAnon/ {print $2}' "/proc/$pid/status"; }
samples="$work/rss"
(
  for ((t = 0; t <= seconds; t += 10)); do
    echo "$t $(rss)"
    sleep 10
  done
) >"$samples" &
sampler=$!
wrk -t2 -c32 -d"${seconds}s" -s "$mix" "http://127.0.0.1:$port" | tee "$work/wrk" | grep -E "Requests/sec|Non-2xx|errors" || true
wait $sampler 2>/dev/null || true
echo "== RssAnon (kB) every 10 s"
awk '{printf "%s%s", (NR > 1 ? " " : ""), $2} END {print ""}' "$samples"
awk '$1 >= 60 {if (!base) base = $2; if ($2 > max) max = $2}
     END {printf "growth after the first minute: %d kB (target <= 10240 kB)\n", max - base}' "$samples"
