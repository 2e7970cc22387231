#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs, and only those missing.
# Usage: install-deps.sh [bench]
set -euo pipefail

pkgs=(build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
      googletest libgtest-dev libbenchmark-dev
      libstb-dev librsvg2-dev libcairo2-dev libpng-dev fonts-open-sans libsdl2-dev)
if [ "${1:-}" = "bench" ]; then
  pkgs+=(nlohmann-json3-dev rapidjson-dev libsimdjson-dev redis-server redis-tools libspng-dev)
fi

missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
