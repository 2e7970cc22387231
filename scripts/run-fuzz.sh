#!/usr/bin/env bash
# Runs every fuzz target in BUILD_DIR for SECONDS each on its seed corpus.
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)  # absolute: targets run from a scratch folder
seconds=${2:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
passed=0
failed=0
for bin in "$build"/*_fuzz; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin" _fuzz)
  seeds="$root/fuzz/corpus/$name"
  work=$(mktemp -d)
  echo "fuzz: $name for ${seconds}s"
  dirs=("$work/corpus")
  mkdir -p "$work/corpus" "$work/run"
  [ -d "$seeds" ] && dirs+=("$seeds")
  # Runs in an empty folder so targets that touch files find nothing of ours.
  if ! (cd "$work/run" && "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
        "${dirs[@]}" >"$work/log" 2>&1); then
    echo "fuzz: $name FAILED"; tail -n 60 "$work/log"; failed=$((failed + 1))
  else
    grep -E 'DONE|Done' "$work/log" | tail -n 1 || true
    passed=$((passed + 1))
  fi
  rm -rf "$work"
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
