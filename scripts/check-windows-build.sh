#!/usr/bin/env bash
# Compiles the Windows side of the OS seams with the MinGW-w64 cross
# compiler, so code that cannot run here still builds.
#   check-windows-build.sh <src folder> <work folder> <file.cpp>...
# Exits 77 (skipped) when the cross compiler is missing outside CI.
set -euo pipefail
src=$1 work=$2
shift 2
cxx=""
for c in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++-win32 x86_64-w64-mingw32-g++; do
  if command -v "$c" >/dev/null 2>&1; then cxx=$c; break; fi
done
if [ -z "$cxx" ]; then
  if [ -n "${CI:-}" ]; then echo "no MinGW-w64 cross compiler (scripts/install-deps.sh installs it)" >&2; exit 1; fi
  echo "skipped: no MinGW-w64 cross compiler (scripts/install-deps.sh installs g++-mingw-w64-x86-64-posix)"
  exit 77
fi
# Boost is header-only where we use it; the host's other headers must stay
# out of a Windows build, so only Boost is seen.
mkdir -p "$work/include"
ln -sfn /usr/include/boost "$work/include/boost"
status=0
for f in "$@"; do
  obj="$work/$(basename "${f%.cpp}").obj"
  if ! "$cxx" -std=c++23 -Wall -Wextra -Werror -Wno-missing-field-initializers -DUNICODE -D_UNICODE \
      -I "$src" -isystem "$work/include" -c "$f" -o "$obj"; then
    status=1
  else
    echo "built $(basename "$f")"
  fi
done
exit $status
