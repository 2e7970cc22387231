#!/usr/bin/env bash
# Runs one Windows program under wine for CTest (CMAKE_CROSSCOMPILING_EMULATOR).
# Now and then wine fails to start a program at all while others start beside
# it: a failure code and not one byte printed. Every test program prints
# before it does anything, so such a run never reached the program, and it is
# started once more, saying so. A program that printed anything is never run
# again, whatever its code.
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
wine "$@" >"$out" 2>&1
code=$?
if [ "$code" -ne 0 ] && [ ! -s "$out" ]; then
  echo "wine-run: $1 didn't start (code $code, nothing printed); starting it once more" >&2
  wine "$@" >"$out" 2>&1
  code=$?
fi
cat "$out"
exit "$code"
