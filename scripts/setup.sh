#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those missing) and configures a build folder.
# Usage: scripts/setup.sh [extra packages...]
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache python3
  zlib1g-dev libdw-dev liblzo2-dev libsqlite3-dev libvorbis-dev libexpat1-dev libsparsehash-dev
  libtomcrypt-dev libtommath-dev libbullet-dev libsdl2-dev xvfb xauth lld
  libgtest-dev libgmock-dev libbenchmark-dev libeigen3-dev
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
