#!/usr/bin/env bash
# railpanel where Qt can open no display: one line that says what it needs and that railconsole
# serves without one, and status 1. Whatever Qt accepts still starts it: -platform offscreen,
# QT_QPA_PLATFORM, and -display naming a running X server (Xvfb) without DISPLAY.
#
#   no_display_test.sh RAILPANEL
set -uo pipefail
railpanel=$1

work=$(mktemp -d)
xvfb=
cleanup() {
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
# Qt's runtime directory stays in the test's own directory.
mkdir -m 700 "$work/runtime"

failures=0
fail() {
    echo "FAILED: $*"
    sed 's/^/    /' "$work/err"
    failures=$((failures + 1))
}

# panel SECONDS [ENV=VALUE...] -- ARGUMENTS...: railpanel with no display in its environment,
# stopped after SECONDS if it keeps running; its status in $status, its standard error in
# $work/err. Where it must fail, it gets 60 s to do so (a loaded machine); where it must start,
# 2 s, since a failure to start comes at once.
panel() {
    local seconds=$1 settings=()
    shift
    while [ "$1" != -- ]; do settings+=("$1"); shift; done
    shift
    (cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
        XDG_RUNTIME_DIR="$work/runtime" "${settings[@]}" \
        timeout "$seconds" "$railpanel" "$@") >/dev/null 2>"$work/err"
    status=$?
}

says_no_display() { # WHAT DISPLAY-NAME
    if [ $status -ne 1 ]; then
        fail "$1: status $status, not 1"
    elif [ "$(wc -l <"$work/err")" -ne 1 ] ||
        ! grep -q "needs a graphical session .*could not connect to display$2).*railconsole" \
            "$work/err"; then
        fail "$1: not the one line that names the display and railconsole"
    fi
}

starts() { # WHAT
    if [ $status -ne 124 ]; then
        fail "$1: railpanel ended by itself with status $status"
    elif grep -q "graphical session" "$work/err"; then
        fail "$1: railpanel says it has no display"
    fi
}

# A display number with no X server behind it.
unused=200
while [ -e "/tmp/.X11-unix/X$unused" ] || [ -e "/tmp/.X$unused-lock" ]; do
    unused=$((unused + 1))
done

panel 60 -- && says_no_display "no display at all" ""
panel 60 -- -display ":$unused" && says_no_display "-display :$unused, no server there" " :$unused"
panel 2 -- -platform offscreen && starts "-platform offscreen"
panel 2 QT_QPA_PLATFORM=offscreen -- && starts "QT_QPA_PLATFORM=offscreen"

if command -v Xvfb >/dev/null; then
    # Xvfb takes a free display itself and writes its number to the pipe.
    mkfifo "$work/display"
    Xvfb -displayfd 3 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb=$!
    display=$(timeout 30 head -1 "$work/display")
    if [ -z "$display" ]; then
        echo "FAILED: Xvfb did not start"
        cat "$work/xvfb.log"
        failures=$((failures + 1))
    else
        panel 2 -- -display ":$display" && starts "-display :$display, Xvfb there"
    fi
else
    echo "not tried: -display with a running server (Xvfb is not installed)"
fi

if [ $failures -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "ok: without a display one line and status 1; offscreen and -display start railpanel"
