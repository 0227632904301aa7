#!/usr/bin/env bash
# test.sh   installs what is missing, builds ぽむたろ and runs every test:
#           the formatting check, the whole suite with warnings as errors, and the unit
#           tests again built with AddressSanitizer and UndefinedBehaviorSanitizer.
#           It installs every package list: the program's, the tests', and the
#           benchmark tools' libraries, which the whole build compiles too.
#           The sanitizer and fuzzer builds run at low priority while the whole suite
#           runs: those tests mostly wait on their X servers, so the compilers take the
#           idle cores.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

# Each phase says how long it took as it ends; a table of them all closes the run,
# a failed one included.
phase_names=()
phase_seconds=()
phase=""
phase_start=0
end_phase() {
    [ -n "$phase" ] || return 0
    local took=$((SECONDS - phase_start))
    phase_names+=("$phase")
    phase_seconds+=("$took")
    echo "== $phase: $took s"
    phase=""
}
begin_phase() {
    end_phase
    phase=$1
    phase_start=$SECONDS
    echo "== $phase"
}
phase_table() {
    local status=$1 i
    end_phase
    echo "== Time per phase"
    for i in "${!phase_names[@]}"; do
        printf '%-34s %5d s\n' "${phase_names[i]}" "${phase_seconds[i]}"
    done
    printf '%-34s %5d s%s\n' "total" "$SECONDS" "$([ "$status" -eq 0 ] || echo " (failed, status $status)")"
}
# Builds started in the background, each a process group of its own (whose id is its
# first process's), stopped with their compilers if the run ends early.
background=()
finish() {
    local status=$? group
    for group in "${background[@]}"; do
        kill -- "-$group" 2>/dev/null || true
        wait "$group" 2>/dev/null || true
    done
    phase_table "$status"
}
# start_in_background LOG NICENESS COMMAND...: runs COMMAND at that low priority, its
# output into LOG; its id is left in $started.
start_in_background() {
    local log=$1 niceness=$2
    shift 2
    setsid nice -n "$niceness" "$@" >"$log" 2>&1 &
    started=$!
    background+=("$started")
}
# wait_for_background ID LOG: waits for it to end, shows its output, and fails as it did.
wait_for_background() {
    local id=$1 log=$2 status=0 group kept=()
    wait "$id" || status=$?
    for group in "${background[@]}"; do
        [ "$group" = "$id" ] || kept+=("$group")
    done
    background=("${kept[@]}")
    cat "$log"
    return "$status"
}
trap finish EXIT

begin_phase "Packages"
"$top/scripts/install-deps.sh" "$top"/scripts/packages/*.txt

begin_phase "Formatting"
mapfile -t sources < <(cd "$top" && git ls-files '*.cpp' '*.h' 2>/dev/null || find src tests bench -name '*.cpp' -o -name '*.h')
(cd "$top" && clang-format --dry-run -Werror "${sources[@]}")

begin_phase "Build"
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPOMUTARO_WERROR=ON \
    -DPOMUTARO_BUILD_TESTS=ON -DPOMUTARO_BUILD_BENCH=ON >/dev/null
cmake --build "$top/build" -j "$jobs"

begin_phase "Tests, builds alongside"
cmake -S "$top" -B "$top/build-sanitize" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPOMUTARO_WERROR=ON \
    -DPOMUTARO_SANITIZE=ON >/dev/null
# Only what the unit tests need: nothing else runs in this build. Then the fuzzers'
# build, lower still. Their output is shown when they are waited for.
start_in_background "$top/build-sanitize/build.log" 10 \
    cmake --build "$top/build-sanitize" -j "$jobs" --target pomutaro_unit_tests
sanitizer_build=$started
mkdir -p "$top/build-fuzz"
start_in_background "$top/build-fuzz/build.log" 15 "$top/fuzz/run.sh" 0 "$top/build-fuzz"
fuzzer_build=$started
# Twice as many tests as cores: most of them wait on an X server, not on the processor.
(cd "$top/build" && ctest --output-on-failure -j "$((2 * jobs))")

begin_phase "Sanitizer build, rest"
wait_for_background "$sanitizer_build" "$top/build-sanitize/build.log"

begin_phase "Sanitizer tests"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS="suppressions=$top/tests/sanitizer/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$top/build-sanitize" && ctest --output-on-failure -j "$jobs" -L unit)

begin_phase "Fuzzer build, rest"
wait_for_background "$fuzzer_build" "$top/build-fuzz/build.log"

# 20 s each (clang, libFuzzer; their own build folder, built above).
begin_phase "Fuzzers"
"$top/fuzz/run.sh" 20 "$top/build-fuzz"
