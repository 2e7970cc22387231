# bash completion for qor: its commands, call's options, scene files for
# serve and edit, and for `qor call OP` the commands of the session serving
# this folder, asked of it as Tab is pressed.

# The names in the answer to `ops`: {"ok":true,"result":{"ops":[{"name":...
# Read by structure, not by pattern, since each command's inputs are objects
# with a "name" too, and any text may hold braces.
_qor_op_names() {
    awk '{
        n = length($0); depth = 0; in_text = 0
        for (i = 1; i <= n; i++) {
            c = substr($0, i, 1)
            if (in_text) {
                if (c == "\\") { i++; continue }
                if (c != "\"") continue
                in_text = 0
                text = substr($0, start, i - start)
                if (kind[depth] == "{" && want_key[depth]) key[depth] = text
                else if (depth == 4 && kind[4] == "{" && key[4] == "name" && kind[3] == "[" &&
                         key[2] == "ops" && key[1] == "result") print text
                continue
            }
            if (c == "\"") { in_text = 1; start = i + 1 }
            else if (c == "{" || c == "[") { kind[++depth] = c; key[depth] = ""; want_key[depth] = c == "{" }
            else if (c == "}" || c == "]") depth--
            else if (c == ":") want_key[depth] = 0
            else if (c == ",") want_key[depth] = kind[depth] == "{"
        }
    }'
}

# The commands of the session serving the current folder, one a line;
# nothing when none answers. Bounded: qor waits 2 s for the answer, and
# timeout ends it a little after that whatever it was doing.
_qor_session_ops() {
    local program=$1 answer
    if type -P timeout >/dev/null; then
        answer=$(timeout -k 1 3 "$program" call --timeout 2 ops 2>/dev/null </dev/null)
    else
        answer=$("$program" call --timeout 2 ops 2>/dev/null </dev/null)
    fi
    [[ $answer ]] && _qor_op_names <<<"$answer"
}

_qor() {
    local cur=${COMP_WORDS[COMP_CWORD]} cword=$COMP_CWORD program=${COMP_WORDS[0]}
    local IFS=$'\n'
    COMPREPLY=()
    # shellcheck disable=SC2088 # the word as typed: ~ isn't expanded in it yet
    [[ $program == "~/"* ]] && program=$HOME/${program#"~/"}
    if ((cword == 1)); then
        mapfile -t COMPREPLY < <(compgen -W $'serve\nedit\ncall\nmcp\n--version\n--help' -- "$cur")
        return 0
    fi
    case ${COMP_WORDS[1]} in
    serve | edit)
        # One scene file: *.qor, and folders to look in.
        ((cword == 2)) || return 0
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -d -- "$cur"; compgen -f -X '!*.qor' -- "$cur")
        ;;
    call)
        local op_at=2
        if [[ ${COMP_WORDS[2]-} == --timeout ]]; then
            ((cword == 3)) && return 0  # the seconds
            op_at=4
        fi
        # After OP come its ARGS, a JSON object: nothing to offer.
        ((cword == op_at)) || return 0
        if [[ $cur == -* ]]; then
            if ((op_at == 2)); then
                mapfile -t COMPREPLY < <(compgen -W $'--timeout\n-' -- "$cur")
            elif [[ $cur == - ]]; then
                COMPREPLY=(-)
            fi
            return 0
        fi
        # A whole request in quotes or braces is the user's to write.
        [[ $cur == [\{\'\"]* ]] && return 0
        # Matched here, not by compgen -W, which would expand $(...) in
        # what the session sent.
        local op
        while IFS= read -r op; do
            [[ $op == "$cur"* ]] && COMPREPLY+=("$op")
        done < <(_qor_session_ops "$program")
        ;;
    esac
    return 0
}
complete -F _qor qor
