#!/usr/bin/env bash
# A built manual page: man reads it with every warning on and says nothing,
# it is packed without a name or time (so packages of it are reproducible),
# and the page as man shows it holds the program's usage exactly as the
# program prints it, line for line and character for character.
# Usage: man_page_test.sh PAGE.gz PROGRAM stdout|stderr ARGS...
set -u
page=$1 program=$2 stream=$3
shift 3
fail() { echo "FAIL: $*" >&2; exit 1; }
export LC_ALL=C.UTF-8 MANWIDTH=80
[ -f "$page" ] || fail "$page is missing"

warnings=$(man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) || fail "man couldn't read $page"
[ -z "$warnings" ] || fail "man warns about $page:"$'\n'"$warnings"

# gzip's header: magic, deflate, no flags (no name), and a zero time.
header=$(head -c 8 "$page" | od -An -tx1 | tr -d ' \n')
[ "$header" = "1f8b080000000000" ] || fail "$page isn't packed with gzip -n: header $header"

if [ "$stream" = stderr ]; then
  usage=$("$program" "$@" 2>&1 >/dev/null)
else
  usage=$("$program" "$@" 2>/dev/null)
fi
[ -n "$usage" ] || fail "$program $* printed no usage on $stream"
shown=$(man -E UTF-8 -l "$page" 2>/dev/null) || fail "man couldn't show $page"

# The block starts where the usage's first line shows, at some indent;
# every line after it must be the program's next line at that same indent.
mapfile -t want <<<"$usage"
mapfile -t got <<<"$shown"
start=-1 indent=""
for i in "${!got[@]}"; do
  line=${got[$i]}
  rest=${line#"${line%%[! ]*}"}
  if [ "$rest" = "${want[0]}" ]; then start=$i indent=${line%"$rest"}; break; fi
done
[ "$start" -ge 0 ] || fail "the usage's first line isn't in the page: ${want[0]}"$'\n'"$shown"
for j in "${!want[@]}"; do
  expect=${want[$j]:+$indent${want[$j]}}
  [ "${got[$((start + j))]-}" = "$expect" ] ||
    fail "usage line $((j + 1)) differs:"$'\n'"program: [${want[$j]}]"$'\n'"page:    [${got[$((start + j))]-}]"
done
echo "ok: $page (${#want[@]} usage lines)"
