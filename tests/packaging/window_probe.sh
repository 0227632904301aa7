#!/usr/bin/env bash
# window_probe.sh PROGRAM WM_CLASS
# On the current X display: starts PROGRAM, waits for its window to map, and checks that
# the window's WM_CLASS instance name is WM_CLASS and that it carries an icon with a
# 32 x 32 picture. Stops the program afterwards.
set -euo pipefail
program=$1
expected_class=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

"$program" >"$HOME/program.log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT
window=""
deadline=$((SECONDS + 60))
while [ -z "$window" ] && [ $SECONDS -lt $deadline ]; do
    kill -0 "$pid" 2>/dev/null || {
        cat "$HOME/program.log" >&2
        echo "the program ended before its window mapped" >&2
        exit 1
    }
    window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] || sleep 0.05
done
[ -n "$window" ] || {
    echo "no window mapped within 60 s" >&2
    exit 1
}

# WM_CLASS holds two strings: the instance name, then the class name.
instance=$(xprop -id "$window" -notype WM_CLASS | sed -n 's/^WM_CLASS = "\([^"]*\)".*/\1/p')
echo "WM_CLASS: $(xprop -id "$window" -notype WM_CLASS)"
expect_equal "WM_CLASS instance" "$expected_class" "$instance"
title=$(xprop -id "$window" -notype _NET_WM_NAME | sed -n 's/^_NET_WM_NAME = "\(.*\)"$/\1/p')
expect_equal "window title" "ぽむたろ" "$title"
icons=$(xprop -id "$window" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' || true)
echo "icons: ${icons:-none}"
grep -qx 'Icon (32 x 32)' <<<"$icons" || fail "_NET_WM_ICON has no 32 x 32 picture"

finish
