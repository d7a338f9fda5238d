#!/usr/bin/env bash
# Installs exactly the Debian packages this project needs that are missing.
# Safe to run again; runs apt only when something is missing.
set -euo pipefail

packages=(
  g++ cmake ninja-build ccache make pkg-config
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libfmt-dev libsqlite3-dev libpq-dev libssl-dev libsodium-dev libcrypt-dev
  libcurl4-openssl-dev
  zlib1g-dev libbrotli-dev
  libvips-dev libexif-dev
  libvips-tools imagemagick
  libqrencode-dev
  libgtest-dev libbenchmark-dev
  postgresql
  wrk curl sqlite3 openssl time valgrind
  chromium
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  g++-mingw-w64-x86-64-posix
  xvfb xauth x11-apps
)
# Node runs the test peers; a node from another source (with its own npm) is fine.
if ! command -v node >/dev/null 2>&1; then packages+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then packages+=(npm); fi
if [ "${WANDERKIN_FUZZ:-}" = "1" ]; then
  packages+=(afl++)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# npm packages of the test peers and the web client, exactly as locked; again
# only when the lock changed. The browser tests drive Debian's chromium, so
# no browser is downloaded.
root=$(cd "$(dirname "$0")/.." && pwd)
for dir in "$root/tests/peers" "$root/web"; do
  stamp="$dir/node_modules/.package-lock.json"
  if [ ! -f "$stamp" ] || [ "$dir/package-lock.json" -nt "$stamp" ]; then
    echo "install-deps: npm ci in ${dir#"$root"/}"
    (cd "$dir" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)
  fi
done
