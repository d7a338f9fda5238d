#!/usr/bin/env bash
# Installs exactly the Debian packages this project needs that are missing.
# Safe to run again; runs apt only when something is missing.
set -euo pipefail

packages=(
  g++ cmake ninja-build ccache make pkg-config
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libfmt-dev libsqlite3-dev libpq-dev libssl-dev libsodium-dev libcrypt-dev
  libcurl4-openssl-dev
  libqrencode-dev
  libgtest-dev libbenchmark-dev
  postgresql
  wrk curl sqlite3
)
if [ "${WANDERKIN_FUZZ:-}" = "1" ]; then
  packages+=(afl++)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
