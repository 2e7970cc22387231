#!/usr/bin/env bash
# Checks the Debian packages that `make package` put in BUILD_DIR, the way a
# user meets them: lintian (no errors), installed with apt-get on this
# machine (root; CI's machine is a throwaway one), the desktop entry
# validated, the installed programs run from the PATH, their manual pages
# found, and the example project built and run against the installed engine
# (with CMake, and with pkg-config). Ends by listing what the packages hold.
# Usage: test-package.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

tools=(lintian desktop-file-utils man-db)
missing=()
for p in "${tools[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

app=$(ls "$build"/quenby_*_amd64.deb)
dev=$(ls "$build"/libqor-dev_*_amd64.deb)
step() { echo "test-package: $*"; }

step "lintian (errors fail; warnings and notes are listed)"
lintian --fail-on error --display-info "$app" "$dev" || { echo "test-package: lintian found errors"; exit 1; }

step "apt-get install $(basename "$app") $(basename "$dev")"
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$app" "$dev" >/dev/null

step "desktop entry"
desktop-file-validate /usr/share/applications/quenby.desktop
for size in 16 24 32 48 64 256; do test -f /usr/share/icons/hicolor/${size}x${size}/apps/quenby.png; done
test -f /usr/share/icons/hicolor/scalable/apps/quenby.svg

work=$(mktemp -d)
trap 'cd /; [ -f "$work/serve.pid" ] && kill "$(cat "$work/serve.pid")" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"

step "Quenby --version: $(Quenby --version)"
[ "$(command -v Quenby)" = /usr/bin/Quenby ] && [ "$(command -v qor)" = /usr/bin/qor ]

step "Quenby --shot"
Quenby --shot shot.png --size 640x360
size=$(stat -c %s shot.png)
# The PNG's own width and height, from its header.
dims=$(od -An -tu1 -j16 -N8 shot.png | awk '{print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8}')
echo "  shot.png: $size bytes, $dims"
[ "$dims" = 640x360 ] && [ "$size" -gt 5000 ] && [ "$size" -lt 2000000 ]

step "qor serve / qor call"
mkdir session && cd session
qor serve >serve.log 2>&1 &
echo $! >"$work/serve.pid"
for _ in $(seq 100); do [ -f .qor/session.json ] && break; sleep 0.1; done
qor call add '{"type":"Node2D","name":"Ship"}' | grep -q '"ok":true'
qor call tree | grep -q 'Main/Ship'
qor call quit '{"discard":true}' | grep -q '"ok":true'
wait "$(cat "$work/serve.pid")"
rm -f "$work/serve.pid"
cd "$work"

step "qor mcp"
printf '%s\n' '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"test-package","version":"1"}}}' |
  timeout 20 qor mcp 2>/dev/null | grep -q '"serverInfo":{"name":"qor"'

step "man -w: $(man -w Quenby) $(man -w qor)"

step "every installed header compiles on its own"
for header in /usr/include/qor/*/*.h; do
  echo "#include <${header#/usr/include/}>" >one.cpp
  g++ -std=c++17 -fsyntax-only -Wall -Wextra -Werror $(pkg-config --cflags qor) one.cpp
done

step "the example project against the installed engine (CMake)"
cp -r "$root/examples/hello_scene" example
cmake -S example -B example/build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build example/build >/dev/null
(cd example && build/hello_scene level.qor edited.qor hello.png)
grep -q '"name": "Enemy"' example/edited.qor
grep -q '"position": \[40, 30\]' example/edited.qor   # the player's move was undone
test "$(od -An -c -j1 -N3 example/hello.png | tr -d ' ')" = PNG

step "the same with pkg-config"
g++ -std=c++17 -O1 example/main.cpp -o hello_pc $(pkg-config --cflags --libs qor)
(cd example && ../hello_pc level.qor edited2.qor hello2.png >/dev/null)
cmp example/hello.png example/hello2.png

step "a staged install (DESTDIR) of the same build"
DESTDIR="$work/stage" cmake --install "$build" >/dev/null
test -x "$work/stage/usr/bin/Quenby" && test -f "$work/stage/usr/include/qor/editor/editor.h"
! ls "$work"/stage/usr/include/qor/*/*_internal.h 2>/dev/null

step "what the packages hold"
for deb in "$app" "$dev"; do
  echo "  $(basename "$deb"): $(stat -c %s "$deb") bytes, installed $(dpkg-deb -f "$deb" Installed-Size) KiB"
  dpkg-deb -f "$deb" Depends | sed 's/^/    Depends: /'
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print "    " $6 " (" $3 " bytes)"}'
done
step "passed"
