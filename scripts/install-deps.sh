#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs, and only those missing,
# then the MCP SDK that the qor mcp test drives (locked in tests/mcp).
# Usage: install-deps.sh [bench|package]
set -euo pipefail

pkgs=(build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
      googletest libgtest-dev libbenchmark-dev
      libstb-dev librsvg2-dev libcairo2-dev libpng-dev fonts-open-sans libfontconfig-dev libsdl2-dev
      libzstd-dev)
# The Debian packages (make package): dpkg-shlibdeps finds their Depends,
# with file telling which files are programs; the programs allocate with
# mimalloc.
if [ "${1:-}" = "package" ]; then
  pkgs+=(dpkg-dev file libmimalloc-dev)
fi
if [ "${1:-}" = "bench" ]; then
  pkgs+=(nlohmann-json3-dev rapidjson-dev libsimdjson-dev redis-server redis-tools libspng-dev libmimalloc-dev)
fi

# The window test drives a real window on a virtual display with Mesa's
# software OpenGL, and captures it.
pkgs+=(xvfb xauth xdotool x11-apps libgl1-mesa-dri)

# The manual pages are packed with gzip and their test reads them with man.
pkgs+=(gzip man-db groff-base)

missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
# Node and npm are judged by their commands: a machine may have them from a
# nodejs package that carries npm itself and conflicts with Debian's npm.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

mcp_dir="$(cd "$(dirname "$0")/.." && pwd)/tests/mcp"
if [ ! -d "$mcp_dir/node_modules/@modelcontextprotocol/sdk" ]; then
  echo "installing the MCP SDK for tests/mcp (package-lock.json)"
  npm ci --prefix "$mcp_dir" --no-audit --no-fund
fi
