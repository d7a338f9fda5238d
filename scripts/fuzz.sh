#!/usr/bin/env bash
# Builds the fuzz targets with AFL++ and sanitizers in build-fuzz/ and fuzzes
# each for FUZZ_SECONDS (default 60) from fuzz/corpus/<target>/:
#   multipart        the multipart/form-data parser
#   tunnel_messages  the tunnel's control stream: frames, cipher, messages
#   yamux            the tunnel's yamux core
# FUZZ_TARGETS picks some ("yamux multipart"). Exits 1 when a run found a
# crash; the inputs are kept under build-fuzz/findings/<target>/default/crashes/
# and replay with
#   build-fuzz/bin/<target>_fuzz <file>
#
# Why afl-g++ (AFL++ "GCC mode", instrumentation through its assembler
# wrapper): clang 14 cannot compile std::expected from libstdc++ 12, so
# neither libFuzzer nor afl-clang-fast can build the code, and the afl-g++-fast
# GCC plugin in Debian 12's afl++ 4.04c refuses the current gcc-12 build
# ("GCC and plugin have incompatible versions").
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${FUZZ_SECONDS:-60}"
targets="${FUZZ_TARGETS:-multipart tunnel_messages yamux}"

WANDERKIN_FUZZ=1 bash "$root/scripts/install-deps.sh"

sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
# ccache off: it cannot tell afl-g++ builds apart by their environment.
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=afl-gcc -DCMAKE_CXX_COMPILER=afl-g++ \
  -DCMAKE_C_FLAGS="$sanitizers" -DCMAKE_CXX_FLAGS="$sanitizers" \
  -DCCACHE_PROGRAM=CCACHE_PROGRAM-NOTFOUND \
  -DWANDERKIN_FUZZ=ON -DWANDERKIN_BUILD_TESTS=OFF -DWANDERKIN_BUILD_BENCH=OFF
binaries=""
for target in $targets; do binaries+=" ${target}_fuzz"; done
# shellcheck disable=SC2086
cmake --build "$build" --target $binaries -j2

# A container has no CPU governor or core-dump pipe to tune; the 2 cores are
# shared, so do not insist on one of our own.
export AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_AFFINITY=1
export AFL_NO_UI=1 AFL_QUIET=1
export ASAN_OPTIONS="abort_on_error=1:symbolize=0:detect_leaks=0"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:symbolize=0"

found=0
for target in $targets; do
  out="$build/findings/$target"
  rm -rf "$out"
  mkdir -p "$out"
  dict=()
  if [ -f "$root/fuzz/$target.dict" ]; then dict=(-x "$root/fuzz/$target.dict"); fi
  echo "fuzz: $target for ${seconds}s"
  afl-fuzz -i "$root/fuzz/corpus/$target" -o "$out" "${dict[@]}" \
    -m none -t 2000 -V "$seconds" -- "$build/bin/${target}_fuzz" >"$out/afl.log" 2>&1 || {
    tail -n 30 "$out/afl.log"
    exit 1
  }

  stats="$out/default/fuzzer_stats"
  for key in execs_done execs_per_sec corpus_count bitmap_cvg saved_crashes saved_hangs; do
    grep -E "^$key " "$stats" || true
  done
  crashes=$(find "$out/default/crashes" -type f -name 'id:*' | wc -l)
  if [ "$crashes" -gt 0 ]; then
    echo "fuzz: $target: $crashes crashing input(s) in $out/default/crashes"
    found=1
  fi
done
if [ "$found" -ne 0 ]; then exit 1; fi
echo "fuzz: no crashes"
