#!/usr/bin/env bash
# Builds the unit and widget tests (trainer_tests) with a sanitizer in a build folder of its own
# and runs them once, every test of the executable, so that a new test runs under both without
# being listed anywhere. Any report of the sanitizer ends the run with a non-zero status.
#   tools/sanitize.sh [address|thread] [BUILD_DIR]
#   address  AddressSanitizer and UndefinedBehaviorSanitizer (the default), in build-asan/
#   thread   ThreadSanitizer, in build-tsan/: the board server's thread, the recorder, the VCD
#            writer, the board window's sleep and wake, the programs forked under the preload
# The test command runs both beside ctest.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-address}
case "$kind" in
    address)
        build=${2:-$here/build-asan}
        flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
        name="AddressSanitizer and UndefinedBehaviorSanitizer"
        ;;
    thread)
        build=${2:-$here/build-tsan}
        flags="-fsanitize=thread -fno-omit-frame-pointer"
        name="ThreadSanitizer"
        ;;
    *)
        echo "usage: tools/sanitize.sh [address|thread] [BUILD_DIR]" >&2
        exit 2
        ;;
esac
# GCC's flow analysis sees the sanitizers' checks and then warns of uninitialised values in
# libstdc++'s own <regex> and <functional>; the main build keeps that warning as an error.
warnings="-Wno-maybe-uninitialized"

# The flags are the C++ compiler's only, which CMake also links C++ targets with: the C programs
# that the tests run under the preload (tests/outside, examples/) stay as a student builds them.
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRAINER_WERROR=ON \
    -DCMAKE_CXX_FLAGS="$flags $warnings" -UCMAKE_EXE_LINKER_FLAGS >/dev/null
cmake --build "$build" --target trainer_tests -j "$(nproc)"

export QT_QPA_PLATFORM=offscreen
# halt_on_error and abort_on_error: the first report ends the process with a failing status;
# UBSan's stack traces name the line.
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1
# ThreadSanitizer goes on after a report, so that one run shows them all, and ends the process
# with status 66 if there was any. Qt and D-Bus are not built with it: it cannot see their own
# locks, so what it would report of their insides is noise; the suppressions name only their
# libraries, and a race in our code that Qt calls is still reported.
export TSAN_OPTIONS="halt_on_error=0:second_deadlock_stack=1:suppressions=$here/tools/tsan-suppressions.txt"
# trainer-board-run traces the programs it runs, and a sanitized program's LeakSanitizer stops
# under a tracer; so the tests of programs run under it run in the main test run only.
# ThreadSanitizer keeps its shadow memory at fixed addresses, which the kernel's address
# randomisation can take on kernels that randomise more bits (it stops with "unexpected memory
# mapping"); the run is made without randomisation where the system allows that.
run=()
if [ "$kind" = thread ] && setarch "$(uname -m)" -R true 2>/dev/null; then
    run=(setarch "$(uname -m)" -R)
fi
skipped='BoardRunTest.*:BoardRunWithoutBoard.*:BoardRunUnder*.*:Linked/PortUserTest.*'
# The emulated adapter runs its chip in real time against the backend's reader thread, which
# ThreadSanitizer slows many times over: the tests of that timing run in the main test run, and
# the backend's threads here against the fake serial device (AdapterBackendTest).
if [ "$kind" = thread ]; then skipped+=':AdapterEmulated*.*:AdapterOnTheEmulatedChip.*:AdapterSharing.*'; fi
"${run[@]}" "$build/tests/trainer_tests" --gtest_brief=1 --gtest_filter="-$skipped"
echo "sanitize: trainer_tests ran clean under $name"
