#!/usr/bin/env bash
# qor's bash completion driven as bash drives it (COMP_WORDS, COMP_CWORD,
# then the function `complete` names), against real qor sessions: a live
# one, one that is stopped and so never answers, and one that has ended.
# Usage: qor_completion_test.sh COMPLETION_FILE QOR
set -u
completion=$1 qor=$2
fail() { echo "FAIL: $*" >&2; failed=1; return 1; }
failed=0
work=$(mktemp -d) || exit 1
server=""
cleanup() {
  if [ -n "$server" ]; then kill -CONT "$server" 2>/dev/null; kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=/dev/null
source "$completion"
registered=$(complete -p qor 2>/dev/null)
[[ $registered == *"-F _qor "* ]] || fail "the file registers no completion function for qor: [$registered]"

# Completes the words (the last is the one under the cursor); prints the
# offers sorted, one a line.
offers() {
  COMP_WORDS=("$qor" "$@")
  COMP_CWORD=${#COMP_WORDS[@]}-1
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _qor qor "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
  [ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
}
# expect "WANTED OFFERS, one a line" WORDS...
expect() {
  local want=$1 got
  shift
  got=$(offers "$@")
  [ "$got" = "$want" ] || fail "qor $*<Tab> offered [${got//$'\n'/ }], not [${want//$'\n'/ }]"
}

cd "$work" || exit 1
mkdir -p scenes/sub 'with space'
touch main.qor notes.txt 'other level.qor' scenes/a.qor scenes/b.png

# Commands, options and files: no session is asked for any of these.
expect $'--help\n--version\ncall\nedit\nmcp\nserve' ''
expect serve s
expect $'--help\n--version' --
expect --timeout call --t
expect $'-\n--timeout' call -
expect - call --timeout 5 -
expect '' call --timeout 5 --t
expect '' call --timeout ''
expect '' call '{"op'
expect '' mcp ''
expect '' serve main.qor ''
expect $'main.qor\nother level.qor\nscenes\nwith space' serve ''
expect $'scenes/a.qor\nscenes/sub' edit scenes/
expect 'other level.qor' edit o

# A live session: its commands by name, and none of their inputs' names
# (ops lists "op", "path", "depth" ... as inputs).
"$qor" serve 2>"$work/serve.log" &
server=$!
for _ in $(seq 100); do
  [ -f .qor/session.json ] && "$qor" call status >/dev/null 2>&1 && break
  sleep 0.1
done
all=$(offers call '')
for op in ops status tree add set undo save quit; do
  grep -qx "$op" <<<"$all" || fail "qor call <Tab> misses $op: [${all//$'\n'/ }]"
done
for input in op path depth props; do
  ! grep -qx "$input" <<<"$all" || fail "qor call <Tab> offers the input name $input"
done
expect status call sta
expect status call --timeout 5 sta
expect '' call status ''
(cd scenes/sub && expect status call sta) || failed=1

# Stopped, the session takes the connection and never answers: nothing is
# offered, and the shell has its prompt back within the bound.
kill -STOP "$server"
began=$SECONDS
expect '' call sta
waited=$((SECONDS - began))
[ "$waited" -le 5 ] || fail "a session that doesn't answer held the completion ${waited}s"
kill -CONT "$server"

# Ended (its session file left behind, as by a crash), and no file at all.
cp .qor/session.json "$work/left.json"
"$qor" call quit >/dev/null 2>&1 || fail "the session didn't quit"
wait "$server"
server=""
mkdir -p "$work/gone/.qor" "$work/none"
cp "$work/left.json" "$work/gone/.qor/session.json"
(cd "$work/gone" && expect '' call sta) || failed=1
# (Unless a session of someone else's serves a folder above this one.)
if (cd "$work/none" && ! "$qor" call --timeout 2 status >/dev/null 2>&1); then
  (cd "$work/none" && expect '' call '') || failed=1
fi

[ "$failed" -eq 0 ] && echo "ok: qor completion"
exit "$failed"
