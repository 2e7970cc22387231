#!/usr/bin/env bash
# Runs the MCP SDK client test against `qor mcp`. QOR_TOOL names the qor
# program, QOR_QUENBY the app when it is built. The SDK comes from the lock
# file beside this script: scripts/install-deps.sh installs it, and a
# missing node_modules is installed here the same way.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "node and npm are missing: run scripts/install-deps.sh" >&2
  exit 1
fi
if [ ! -d "$here/node_modules/@modelcontextprotocol/sdk" ]; then
  npm ci --prefix "$here" --no-audit --no-fund >&2
fi
cd "$here"
exec node --test client_test.mjs
