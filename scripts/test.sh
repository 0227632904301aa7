#!/usr/bin/env bash
# test.sh   installs what is missing, builds ぽむたろ and runs every test: the formatting
#           check, then the whole suite in one build with warnings as errors and with
#           AddressSanitizer and UndefinedBehaviorSanitizer, then the fuzzers.
#           It installs every package list. Only what the build needs is installed
#           first; the rest installs while it compiles, and the fuzzers' build runs at
#           low priority while the tests run, since those mostly wait on their X
#           servers. The benchmark tools are not built here: bench/run.sh builds them.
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
# The package installation is never stopped half-way, which would leave dpkg to be
# repaired by hand: a run that ends early waits for it instead.
installing=""
finish() {
    local status=$? group
    for group in "${background[@]}"; do
        if [ "$group" = "$installing" ]; then
            echo "== Waiting for the package installation to end"
        else
            kill -- "-$group" 2>/dev/null || true
        fi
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

# True when apt-get may run without a terminal to ask a password on: as root, or through
# a sudo that asks none there. The check runs in a session of its own, as the background
# installation does: sudo keeps a password typed on this terminal for this terminal only.
installs_without_terminal() {
    [ "$(id -u)" -eq 0 ] || setsid --wait sudo --non-interactive true </dev/null >/dev/null 2>&1
}

# What the build needs; the other lists install in the background while it compiles,
# or here and now where sudo needs a password, which only a terminal can give it.
build_lists=(build tests faults)
begin_phase "Packages for the build"
"$top/scripts/install-deps.sh" "${build_lists[@]}"
other_lists=()
for list in "$top"/scripts/packages/*.txt; do
    name=$(basename "$list" .txt)
    [[ " ${build_lists[*]} " == *" $name "* ]] || other_lists+=("$name")
done
mkdir -p "$top/build-test"
if installs_without_terminal; then
    start_in_background "$top/build-test/packages.log" 0 "$top/scripts/install-deps.sh" "${other_lists[@]}"
    installing=$started
else
    begin_phase "Packages for the tests, rest"
    "$top/scripts/install-deps.sh" "${other_lists[@]}"
fi

begin_phase "Formatting"
mapfile -t sources < <(cd "$top" && git ls-files '*.cpp' '*.h' 2>/dev/null || find src tests bench -name '*.cpp' -o -name '*.h')
(cd "$top" && clang-format --dry-run -Werror "${sources[@]}")

# A checked build: assertions on, the sanitizers, and light optimisation, which keeps the
# warnings that need the optimiser and runs the end-to-end tests at a usable speed for
# about the compile time of an unchecked optimised build; line tables are all that the
# sanitizers' reports need. gold links the sanitized tests in half the time.
begin_phase "Build"
cmake -S "$top" -B "$top/build-test" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
    -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=gold \
    -DPOMUTARO_WERROR=ON -DPOMUTARO_SANITIZE=ON -DPOMUTARO_BUILD_TESTS=ON -DPOMUTARO_BUILD_BENCH=OFF >/dev/null
cmake --build "$top/build-test" -j "$jobs"

if [ -n "$installing" ]; then
    begin_phase "Packages for the tests, rest"
    wait_for_background "$installing" "$top/build-test/packages.log"
fi

begin_phase "Tests, fuzzers' build alongside"
mkdir -p "$top/build-fuzz"
start_in_background "$top/build-fuzz/build.log" 15 "$top/fuzz/run.sh" 0 "$top/build-fuzz"
fuzzer_build=$started
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS="suppressions=$top/tests/sanitizer/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Twice as many tests as cores: most of them wait on an X server, not on the processor.
(cd "$top/build-test" && ctest --output-on-failure -j "$((2 * jobs))")

begin_phase "Fuzzers' build, rest"
wait_for_background "$fuzzer_build" "$top/build-fuzz/build.log"

# 20 s each, side by side (clang, libFuzzer; their own build folder, built above).
begin_phase "Fuzzers"
"$top/fuzz/run.sh" 20 "$top/build-fuzz"
