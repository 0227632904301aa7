#!/usr/bin/env bash
# run.sh              installs what building and running need, builds and starts ぽむたろ.
# run.sh --virtual [FILE.png]
#                     starts it on a virtual X display instead and saves a screenshot.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

lists=(build runtime)
[ "${1:-}" = --virtual ] && lists+=(virtual)
"$top/scripts/install-deps.sh" "${lists[@]}"
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPOMUTARO_BUILD_TESTS=OFF -DPOMUTARO_BUILD_BENCH=OFF >/dev/null
cmake --build "$top/build" --target pomutaro
program="$top/build/src/pomutaro"

if [ "${1:-}" = --virtual ]; then
    shot=$(realpath -m "${2:-$top/build/pomutaro-screenshot.png}")
    exec "$top/scripts/with-x-desktop.sh" "$top/scripts/screenshot.sh" "$program" "$shot"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display here (DISPLAY and WAYLAND_DISPLAY are unset); to see the window anyway on a virtual X display, with a screenshot saved to build/pomutaro-screenshot.png, run: $0 --virtual"
    exit 2
fi
exec "$program"
