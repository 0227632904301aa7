#!/usr/bin/env bash
# test.sh   installs what is missing, builds ぽむたろ and runs every test:
#           the formatting check, the whole suite with warnings as errors, and the unit
#           tests again built with AddressSanitizer and UndefinedBehaviorSanitizer.
#           It installs every package list: the program's, the tests', and the
#           benchmark tools' libraries, which the whole build compiles too.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$top/scripts/install-deps.sh" "$top"/scripts/packages/*.txt

echo "== Formatting"
mapfile -t sources < <(cd "$top" && git ls-files '*.cpp' '*.h' 2>/dev/null || find src tests bench -name '*.cpp' -o -name '*.h')
(cd "$top" && clang-format --dry-run -Werror "${sources[@]}")

echo "== Build and test"
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPOMUTARO_WERROR=ON \
    -DPOMUTARO_BUILD_TESTS=ON -DPOMUTARO_BUILD_BENCH=ON >/dev/null
cmake --build "$top/build" -j "$jobs"
(cd "$top/build" && ctest --output-on-failure -j "$jobs")

echo "== Sanitizer build and unit tests"
cmake -S "$top" -B "$top/build-sanitize" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPOMUTARO_WERROR=ON \
    -DPOMUTARO_SANITIZE=ON >/dev/null
cmake --build "$top/build-sanitize" -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS="suppressions=$top/tests/sanitizer/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$top/build-sanitize" && ctest --output-on-failure -j "$jobs" -L unit)

echo "== Fuzzers, 20 s each (clang, libFuzzer; their own build folder)"
"$top/fuzz/run.sh" 20 "$top/build-fuzz"
