#!/bin/sh
# Installs the Wanderkin server (headless, for Linux).
#   curl -fsSL <your server>/install.sh | sh
set -eu

base="${WANDERKIN_DOWNLOAD_BASE:-@HUB_URL@}"

machine=$(uname -m)
case "$machine" in
  x86_64 | amd64) arch=amd64 ;;
  aarch64 | arm64) arch=arm64 ;;
  *)
    echo "Unsupported architecture: $machine (amd64/arm64 only)" >&2
    exit 1
    ;;
esac

system=$(uname -s)
if [ "$system" != "Linux" ]; then
  echo "This script installs the Wanderkin server for Linux (headless)." >&2
  echo "On Windows, download the installer from $base/download/windows" >&2
  exit 1
fi

if [ "$(id -u)" -eq 0 ]; then
  dest=/usr/local/bin/wanderkin-backend
else
  mkdir -p "$HOME/.local/bin"
  dest="$HOME/.local/bin/wanderkin-backend"
fi

url="$base/download/linux-$arch"
echo "Downloading $url"
tmp="$dest.download"
trap 'rm -f "$tmp"' EXIT
curl --fail --location --progress-bar --output "$tmp" "$url"
chmod +x "$tmp"
mv "$tmp" "$dest"
trap - EXIT

echo
echo "Wanderkin was installed to $dest"
echo "Start it with: $dest"
echo "At first start it prints a link: open it in a browser to finish setting up."
echo "Data is stored in ./data beside where you run it, unless DATA_DIR is set."
