#!/usr/bin/env bash
# Builds the multipart fuzz target with AFL++ and sanitizers in build-fuzz/ and
# fuzzes it for FUZZ_SECONDS (default 60) from fuzz/corpus/multipart/.
# Exits 1 when the run found a crash; the inputs are kept under
# build-fuzz/findings/multipart/default/crashes/ and replay with
#   build-fuzz/bin/multipart_fuzz <file>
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

WANDERKIN_FUZZ=1 bash "$root/scripts/install-deps.sh"

sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
# ccache off: it cannot tell afl-g++ builds apart by their environment.
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=afl-gcc -DCMAKE_CXX_COMPILER=afl-g++ \
  -DCMAKE_C_FLAGS="$sanitizers" -DCMAKE_CXX_FLAGS="$sanitizers" \
  -DCCACHE_PROGRAM=CCACHE_PROGRAM-NOTFOUND \
  -DWANDERKIN_FUZZ=ON -DWANDERKIN_BUILD_TESTS=OFF -DWANDERKIN_BUILD_BENCH=OFF
cmake --build "$build" --target multipart_fuzz -j2

out="$build/findings/multipart"
rm -rf "$out"
mkdir -p "$out"
# A container has no CPU governor or core-dump pipe to tune; the 2 cores are
# shared, so do not insist on one of our own.
export AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_AFFINITY=1
export AFL_NO_UI=1 AFL_QUIET=1
export ASAN_OPTIONS="abort_on_error=1:symbolize=0:detect_leaks=0"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:symbolize=0"
echo "fuzz: multipart for ${seconds}s"
afl-fuzz -i "$root/fuzz/corpus/multipart" -o "$out" -x "$root/fuzz/multipart.dict" \
  -m none -t 2000 -V "$seconds" -- "$build/bin/multipart_fuzz" >"$out/afl.log" 2>&1 || {
  tail -n 30 "$out/afl.log"
  exit 1
}

stats="$out/default/fuzzer_stats"
for key in execs_done execs_per_sec corpus_count bitmap_cvg saved_crashes saved_hangs; do
  grep -E "^$key " "$stats" || true
done
crashes=$(find "$out/default/crashes" -type f -name 'id:*' | wc -l)
if [ "$crashes" -gt 0 ]; then
  echo "fuzz: $crashes crashing input(s) in $out/default/crashes"
  exit 1
fi
echo "fuzz: no crashes"
