#!/usr/bin/env bash
# fuzz/run.sh [SECONDS] [BUILD-FOLDER]
#   Builds the libFuzzer targets with clang in a build folder of their own (default
#   build-fuzz) and runs them side by side for SECONDS (default 20), each starting from
#   the seed corpus in fuzz/corpus/<target>. New inputs go to the build folder, never
#   into the repository.
#   Exits non-zero when a fuzzer finds a crash or a broken property; the input that
#   did it is left as BUILD-FOLDER/findings/<target>-crash-*. SECONDS 0 only builds.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
build=${2:-$top/build-fuzz}
targets=(fuzz_filetext fuzz_wildcard fuzz_paths)

CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPOMUTARO_FUZZ=ON -DPOMUTARO_BUILD_TESTS=OFF -DPOMUTARO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
[ "$seconds" -ne 0 ] || exit 0

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
mkdir -p "$build/findings"
# The fuzzers run side by side, one process each, and are reported in order once all
# have ended.
run_fuzzer() {
    local target=$1 corpus="$build/corpus/$1"
    mkdir -p "$corpus"
    "$build/fuzz/$target" "$corpus" "$top/fuzz/corpus/$target" -max_total_time="$seconds" \
        -max_len=4096 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$build/findings/$target-" >"$build/findings/$target.log" 2>&1
}
echo "-- ${targets[*]} for ${seconds}s, side by side"
declare -A running=()
for target in "${targets[@]}"; do
    run_fuzzer "$target" &
    running[$target]=$!
done
failed=0
for target in "${targets[@]}"; do
    status=0
    wait "${running[$target]}" || status=$?
    log="$build/findings/$target.log"
    echo "-- $target: $(grep -E '^stat::number_of_executed_units' "$log" || echo 'no figures')"
    if [[ $status -ne 0 ]]; then
        grep -E -A30 '^(property|matcher|==[0-9]+==ERROR|SUMMARY)' "$log" | head -60 >&2 || true
        echo "$target found a fault (exit $status): see $build/findings" >&2
        failed=1
    fi
done
exit "$failed"
