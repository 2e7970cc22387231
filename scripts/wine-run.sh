#!/usr/bin/env bash
# Runs one Windows program under wine for CTest (CMAKE_CROSSCOMPILING_EMULATOR).
#
# Now and then wine fails to start a program at all while others start beside
# it: a failure code and nothing printed but, at times, a bare line break.
# Every test program prints before it does anything, so such a run never
# reached the program, and it is started again (up to twice), saying so. A
# program that printed anything visible is never run again, whatever its code.
#
# Now and then, too, a test program that has run its tests and printed
# GoogleTest's last line ("[  PASSED  ] ...") never ends: wine's teardown of
# the process hangs, with our code done. Such a program is ended 30 s after
# that line and counted as passed, saying so; one that failed a test, or
# hangs before its last line, still fails (by CTest's time limit).
out="$(mktemp)"
note="$(mktemp)"
trap 'rm -f "$out" "$note"' EXIT

run_once() {
  : >"$note"
  wine "$@" >"$out" 2>&1 &
  local pid=$!
  (
    while kill -0 "$pid" 2>/dev/null; do
      if grep -q '^\[  PASSED  \] ' "$out"; then
        sleep 30
        if kill -0 "$pid" 2>/dev/null; then
          echo "wine-run: $1 passed its tests but didn't end within 30 s; ended it" >"$note"
          kill -9 "$pid"
        fi
        exit 0
      fi
      sleep 1
    done
  ) >/dev/null 2>&1 &
  local watcher=$!
  wait "$pid"
  code=$?
  kill "$watcher" 2>/dev/null
  wait "$watcher" 2>/dev/null
  if [ -s "$note" ]; then
    cat "$note" >&2
    code=0
  fi
}

run_once "$@"
for again in 1 2; do
  if [ "$code" -eq 0 ] || grep -q '[^[:space:]]' "$out"; then break; fi
  echo "wine-run: $1 didn't start (code $code, nothing printed); starting it again ($again)" >&2
  run_once "$@"
done
cat "$out"
exit "$code"
