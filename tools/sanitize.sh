#!/usr/bin/env bash
# Builds the unit and widget tests (trainer_tests) with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/ and runs them once. Any report of either sanitizer
# (a memory error, a leak, undefined behaviour) ends the run with a non-zero status.
#   tools/sanitize.sh [BUILD_DIR]        default: build-asan beside build/
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-asan}
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
# GCC's flow analysis sees the sanitizers' checks and then warns of uninitialised values in
# libstdc++'s own <regex> and <functional>; the main build keeps that warning as an error.
warnings="-Wno-maybe-uninitialized"

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRAINER_WERROR=ON \
    -DCMAKE_CXX_FLAGS="$flags $warnings" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$build" --target trainer_tests -j "$(nproc)"

# halt_on_error and abort_on_error: the first report ends the process with a failing status;
# UBSan's stack traces name the line.
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1
export QT_QPA_PLATFORM=offscreen
# trainer-board-run traces the programs it runs, and a sanitized program's LeakSanitizer stops
# under a tracer; so the tests of programs run under it run in the main test run only.
"$build/tests/trainer_tests" --gtest_brief=1 --gtest_filter='-PreloadTest.*:PreloadWithoutBoard.*:PreloadUnder*.*:Linked/PortUserTest.*'
echo "sanitize: trainer_tests ran clean under AddressSanitizer and UndefinedBehaviorSanitizer"
