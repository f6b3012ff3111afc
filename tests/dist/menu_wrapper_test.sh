#!/usr/bin/env bash
# The wrapper that railconsole's menu entry runs (railconsole-from-menu), in a real terminal
# (tmux): after railconsole ends, the window stays open with railconsole's last lines until a
# key is pressed, and then ends with railconsole's exit status. Without a terminal it waits
# for nothing.
#
#   menu_wrapper_test.sh WRAPPER RAILCONSOLE
#
# The wrapper is laid out as installed (libexec/railconsole/ beside bin/) in a temporary
# directory, so that it finds railconsole where it looks for it. Exit 77: no tmux here.
set -uo pipefail
wrapper_built=$1
railconsole=$2

command -v tmux >/dev/null || { echo "skipped: tmux is not installed"; exit 77; }

work=$(mktemp -d)
socket=$work/tmux.socket
tmux_here() { tmux -S "$socket" "$@"; }
cleanup() {
    tmux_here kill-server 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/prefix/libexec/railconsole" "$work/prefix/bin"
cp "$wrapper_built" "$work/prefix/libexec/railconsole/railconsole-from-menu"
ln -s "$(realpath "$railconsole")" "$work/prefix/bin/railconsole"
wrapper=$work/prefix/libexec/railconsole/railconsole-from-menu

failures=0
fail() {
    echo "FAILED: $*"
    echo "the terminal shows:"
    tmux_here capture-pane -p -t menu 2>/dev/null | grep . | sed 's/^/    /'
    failures=$((failures + 1))
}

# wait_for WHAT COMMAND...: polls until COMMAND succeeds, for up to 60 s (a loaded machine).
wait_for() {
    local what=$1
    shift
    for _ in $(seq 600); do
        "$@" && return 0
        sleep 0.1
    done
    fail "$what did not happen within 60 s"
    return 1
}
screen_has() { tmux_here capture-pane -p -t menu | grep -qF -- "$1"; }
# The pane's shell writes the wrapper's exit status here once the wrapper has ended. tmux's own
# view (#{pane_dead_status}) is not used: on a loaded machine it can stay empty for a long time
# after the program has ended, until the tmux server reaps it.
ended=$work/wrapper-status
wrapper_ended() { [ -s "$ended" ]; }

# ---- In a terminal: the window waits for a key -------------------------------------------

# The pane stays after its shell ends, so that a failure can still show the screen.
tmux_here -f /dev/null new-session -d -s menu -x 100 -y 30 \
    "env -u TMUX LC_ALL=C.UTF-8 sh -c '\"\$0\"; echo \$? >\"\$1\"' '$wrapper' '$ended'" \; \
    set-option -t menu remain-on-exit on
if wait_for "railconsole's port question" screen_has "Select port number:"; then
    # Ctrl+D at the port question: railconsole ends with status 1 and says why.
    tmux_here send-keys -t menu C-d
    if wait_for "the wrapper's closing line" screen_has "Press any key to close this window."; then
        screen_has "the input ended before a port was opened" ||
            fail "railconsole's last line is no longer on the screen"
        screen_has "exit status 1." || fail "the wrapper does not give railconsole's exit status 1"
        ! wrapper_ended || fail "the window closed without a key pressed"
        tmux_here send-keys -t menu x
        if wait_for "the end after a key" wrapper_ended; then
            [ "$(cat "$ended")" = 1 ] ||
                fail "the wrapper ended with status $(cat "$ended"), railconsole with 1"
        fi
    fi
fi
tmux_here kill-server 2>/dev/null

# ---- Without a terminal: no waiting --------------------------------------------------------

output=$(timeout 60 "$wrapper" </dev/null 2>&1)
status=$?
if [ $status -ne 1 ]; then
    fail "from no terminal the wrapper ended with status $status, railconsole's is 1"
elif grep -q "Press any key" <<<"$output"; then
    fail "from no terminal the wrapper asks for a key: $output"
fi

if [ $failures -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "ok: the window waits for a key after railconsole, and ends with its status"
