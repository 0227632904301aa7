#!/usr/bin/env bash
# screenshot.sh PROGRAM FILE.png
# Starts PROGRAM on the current X display, waits until the window manager has framed its
# window and the screen has settled, saves a picture of the screen to FILE.png and
# closes the program.
set -euo pipefail
program=$1
shot=$2

"$program" &
pid=$!
pictures=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$pictures"' EXIT
# The deadline only bounds a hang: a loaded machine may take a while.
deadline=$((SECONDS + 60))
give_up() {
    [ "$SECONDS" -lt "$deadline" ] && kill -0 "$pid" 2>/dev/null && return 1
    echo "$1" >&2
    exit 1
}

framed() {
    xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | grep -q '='
}
window=""
until [ -n "$window" ] && framed "$window"; do
    give_up "the window did not appear" || true
    sleep 0.05
    window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1 || true)
done

# Settled: two pictures in a row are the same (raw pixels, which carry no time stamp).
import -window root "ppm:$pictures/previous.ppm"
import -window root "ppm:$pictures/last.ppm"
until cmp -s "$pictures/previous.ppm" "$pictures/last.ppm"; do
    give_up "the screen did not settle" || true
    mv "$pictures/last.ppm" "$pictures/previous.ppm"
    import -window root "ppm:$pictures/last.ppm"
done
convert "$pictures/last.ppm" "$shot"
echo "Screenshot saved to $shot"
