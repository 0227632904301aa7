#!/usr/bin/env bash
# with-x-desktop.sh [--no-window-manager] COMMAND [ARG...]
# Runs COMMAND on a new virtual X display (Xvfb, 24-bit) with the openbox window manager
# (or none at all with --no-window-manager), and stops both afterwards, whatever happens.
# Exits with COMMAND's status.
set -euo pipefail

with_window_manager=1
if [ "${1:-}" = "--no-window-manager" ]; then
    with_window_manager=0
    shift
fi

workdir=$(mktemp -d)
xvfb_pid=""
wm_pid=""
cleanup() {
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$workdir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Xvfb picks a free display number itself and writes it to the pipe.
mkfifo "$workdir/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$workdir/display" >"$workdir/xvfb.log" 2>&1 &
xvfb_pid=$!
display_number=""
read -r -t 30 display_number <"$workdir/display" || true
if [ -z "$display_number" ]; then
    cat "$workdir/xvfb.log" >&2
    echo "Xvfb did not start" >&2
    exit 1
fi
export DISPLAY=":$display_number"

# Wait for openbox with a deadline (a loaded machine can take seconds). It announces
# itself early in its start; the client list comes once it manages windows. An openbox
# that ends at once (the display not yet taking clients) is started again.
openbox_ready() {
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' &&
        xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -q '^_NET_CLIENT_LIST(WINDOW)'
}
deadline=$((SECONDS + 60))
until [ "$with_window_manager" = 0 ] || openbox_ready; do
    if [ -z "$wm_pid" ] || ! kill -0 "$wm_pid" 2>/dev/null; then
        openbox --sm-disable >>"$workdir/openbox.log" 2>&1 &
        wm_pid=$!
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
        cat "$workdir/openbox.log" >&2
        echo "openbox did not start" >&2
        exit 1
    fi
    sleep 0.02
done

status=0
"$@" || status=$?
exit "$status"
