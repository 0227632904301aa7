#!/usr/bin/env bash
# screenshot.sh PROGRAM FILE.png
# Starts PROGRAM on the current X display, waits for its window, saves a picture of the
# screen to FILE.png and closes the program.
set -euo pipefail
program=$1
shot=$2

"$program" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT
window=""
for _ in $(seq 1 250); do
    window=$(xdotool search --sync --onlyvisible --pid "$pid" 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    sleep 0.02
done
[ -n "$window" ] || { echo "the window did not appear" >&2; exit 1; }
sleep 0.5 # let the window manager finish decorating it
import -window root "$shot"
echo "Screenshot saved to $shot"
