#!/usr/bin/env bash
# bench/run.sh [--rounds N] [--warmup N]
# Installs what is missing, builds ぽむたろ and the benchmark tools (Release), and prints
# the benchmark table measured on a virtual X display with openbox. Slow or fast, it
# exits 0 whenever the measurements could run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-bench"

"$top/scripts/install-deps.sh" build bench-build runtime bench tray
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPOMUTARO_BUILD_TESTS=OFF \
    -DPOMUTARO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target pomutaro pomutaro_bench_bare pomutaro_bench_probe \
    pomutaro_bench_save pomutaro_bench_form pomutaro_bench_editor pomutaro_bench_paste_target
exec "$top/scripts/with-x-desktop.sh" python3 "$top/bench/bench.py" --build "$build" "$@"
