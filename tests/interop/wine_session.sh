#!/usr/bin/env bash
# One session shared across Wine: the Linux qor drives a Quenby.exe --serve
# running under Wine in the same folder (qor call and qor mcp), and the
# Windows qor.exe under Wine drives a Linux qor serve (qor.exe call and
# qor.exe mcp), through the one session file and the one wire. The Windows
# client also refuses a port that the process its file names doesn't hold.
#
# CTest runs it in the Windows test tree with QOR_HOST_TOOL (the Linux qor),
# QOR_WINE_TOOL and QOR_WINE_QUENBY (qor.exe and Quenby.exe), and a
# WINEPREFIX of its own, made here on first use.
set -euo pipefail

for name in QOR_HOST_TOOL QOR_WINE_TOOL QOR_WINE_QUENBY WINEPREFIX; do
  if [ -z "${!name:-}" ]; then echo "$name is not set" >&2; exit 1; fi
done
if [ ! -x "$QOR_HOST_TOOL" ]; then
  echo "no Linux qor at $QOR_HOST_TOOL: build it there first (QOR_HOST_PROGRAMS names its folder)" >&2
  exit 1
fi
export WINEDEBUG="${WINEDEBUG:--all}"
# Seconds any one program may take before the test gives up on it.
limit=60

work="$(mktemp -d "${TMPDIR:-/tmp}/qor-interop-XXXXXX")"
started=()
cleanup() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  # The prefix is this test's own: nothing else of it may outlive the test.
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $1" >&2
  shift
  for file in "$@"; do [ -f "$file" ] && { echo "--- $file" >&2; cat "$file" >&2; }; done
  exit 1
}

# The same folder's session file, waited for while its program runs.
wait_session() {
  local folder="$1" pid="$2" err="$3"
  for _ in $(seq $((limit * 20))); do
    [ -s "$folder/.qor/session.json" ] && return 0
    kill -0 "$pid" 2>/dev/null || fail "the session in $folder ended before it wrote its file" "$err"
    sleep 0.05
  done
  fail "no session file in $folder after $limit seconds" "$err"
}

# Waits for a session's program to end by itself: its exit code.
wait_end() {
  local pid="$1"
  for _ in $(seq $((limit * 20))); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid"; return $?; }
    sleep 0.05
  done
  return 124
}

expect() {
  local file="$1" text="$2" what="$3"
  grep -qF -- "$text" "$file" || fail "$what: no $text" "$file"
}

mcp_exchange() {
  printf '%s\n' \
    '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"interop","version":"1"}}}' \
    '{"jsonrpc":"2.0","method":"notifications/initialized"}' \
    "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"$1\",\"arguments\":$2}}"
}

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || fail "wineboot couldn't make the prefix $WINEPREFIX"
fi

# --- Linux clients, a Windows session ---------------------------------------
mkdir -p "$work/wine"
cd "$work/wine"
wine "$QOR_WINE_QUENBY" --serve 2>"$work/quenby.err" &
quenby=$!
started+=("$quenby")
wait_session "$work/wine" "$quenby" "$work/quenby.err"

mcp_exchange status '{}' | timeout $limit "$QOR_HOST_TOOL" mcp >"$work/mcp.out" 2>"$work/mcp.err" ||
  fail "Linux qor mcp against Quenby.exe: exit $?" "$work/mcp.out" "$work/mcp.err"
expect "$work/mcp.out" '{"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18"' "Linux qor mcp's initialize"
expect "$work/mcp.out" '{"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"{\"ok\":true' \
  "Linux qor mcp's status"
expect "$work/mcp.out" '\"network\":\"offline\"' "Linux qor mcp's status of the app"

printf '%s\n' '{"op":"status"}' '{"op":"open","args":{"app":"Engine"}}' '{"op":"changes"}' '{"op":"quit"}' |
  timeout $limit "$QOR_HOST_TOOL" call - >"$work/call.out" 2>"$work/call.err" ||
  fail "Linux qor call against Quenby.exe: exit $?" "$work/call.out" "$work/call.err"
[ "$(wc -l <"$work/call.out")" -eq 4 ] || fail "Linux qor call: not four answers" "$work/call.out"
expect "$work/call.out" '{"ok":true,"result":{"version":"0.1.0","network":"offline"' "Linux qor call status"
expect "$work/call.out" '{"ok":true,"result":{"app":"Engine","focused":true' "Linux qor call open"
expect "$work/call.out" '{"seq":1,"actor":"agent","op":"open","args":{"app":"Engine"},"ok":true,"said":"opened Engine"}' \
  "Linux qor call changes"
wait_end "$quenby" || fail "Quenby.exe --serve didn't end with 0 after quit: $?" "$work/quenby.err"
[ ! -e "$work/wine/.qor/session.json" ] || fail "Quenby.exe left its session file"

# --- Windows clients, a Linux session ---------------------------------------
mkdir -p "$work/linux"
cd "$work/linux"
"$QOR_HOST_TOOL" serve 2>"$work/serve.err" &
serve=$!
started+=("$serve")
wait_session "$work/linux" "$serve" "$work/serve.err"

printf '%s\n' '{"op":"status"}' '{"op":"add","args":{"type":"Node2D","name":"FromWine"}}' '{"op":"changes"}' |
  timeout $limit wine "$QOR_WINE_TOOL" call - >"$work/wcall.out" 2>"$work/wcall.err" ||
  fail "qor.exe call against Linux qor serve: exit $?" "$work/wcall.out" "$work/wcall.err"
[ "$(wc -l <"$work/wcall.out")" -eq 3 ] || fail "qor.exe call: not three answers" "$work/wcall.out"
grep -q $'\r' "$work/wcall.out" && fail "qor.exe call wrote carriage returns" "$work/wcall.out"
expect "$work/wcall.out" '{"ok":true,"result":{"version":"0.1.0","mode":"headless"' "qor.exe call status"
expect "$work/wcall.out" '{"ok":true,"result":{"path":"Main/FromWine"}' "qor.exe call add"
expect "$work/wcall.out" '"actor":"agent","op":"add","args":{"type":"Node2D","name":"FromWine"},"ok":true' \
  "qor.exe call changes"

# A session file naming a process that doesn't hold the port (this shell):
# the token isn't sent.
mkdir -p "$work/stale/.qor"
chmod 700 "$work/stale/.qor"
port="$(sed -n 's/.*"port": *\([0-9]*\).*/\1/p' "$work/linux/.qor/session.json")"
(umask 077 && printf '{"port": %s, "token": "0123456789abcdef0123456789abcdef", "pid": %s}\n' "$port" "$$" \
  >"$work/stale/.qor/session.json")
cd "$work/stale"
code=0
timeout $limit wine "$QOR_WINE_TOOL" call status >"$work/stale.out" 2>"$work/stale.err" || code=$?
[ "$code" -eq 2 ] || fail "qor.exe call with another process's port: exit $code, not 2" "$work/stale.out" "$work/stale.err"
expect "$work/stale.err" "is held by another program" "qor.exe call with another process's port"

# The bridge ends the session (quit) and then itself, at the end of its input.
cd "$work/linux"
mcp_exchange quit '{"discard":true}' | timeout $limit wine "$QOR_WINE_TOOL" mcp >"$work/wmcp.out" 2>"$work/wmcp.err" ||
  fail "qor.exe mcp against Linux qor serve: exit $? (124: it didn't end with its input)" "$work/wmcp.out" "$work/wmcp.err"
expect "$work/wmcp.out" '{"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18"' "qor.exe mcp's initialize"
expect "$work/wmcp.out" '{"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"{\"ok\":true' \
  "qor.exe mcp's quit"
wait_end "$serve" || fail "Linux qor serve didn't end with 0 after quit: $?" "$work/serve.err"
[ ! -e "$work/linux/.qor/session.json" ] || fail "Linux qor serve left its session file"

echo "interop: Linux qor call and qor mcp drove Quenby.exe --serve under wine; qor.exe call and qor.exe mcp drove" \
  "Linux qor serve; qor.exe refused a port the named process doesn't hold"
