#!/usr/bin/env bash
# Runs one Windows program under wine for CTest (CMAKE_CROSSCOMPILING_EMULATOR).
# Now and then wine fails to start a program at all while others start beside
# it: a failure code and nothing printed but, at times, a bare line break.
# Every test program prints before it does anything, so such a run never
# reached the program, and it is started again (up to twice), saying so. A
# program that printed anything visible is never run again, whatever its code.
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
wine "$@" >"$out" 2>&1
code=$?
for again in 1 2; do
  if [ "$code" -eq 0 ] || grep -q '[^[:space:]]' "$out"; then break; fi
  echo "wine-run: $1 didn't start (code $code, nothing printed); starting it again ($again)" >&2
  wine "$@" >"$out" 2>&1
  code=$?
done
cat "$out"
exit "$code"
