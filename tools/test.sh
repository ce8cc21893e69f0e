#!/usr/bin/env bash
# Builds everything and runs every test (what CI runs), then the engine,
# processor and editor tests again under AddressSanitizer and UndefinedBehaviorSanitizer,
# the processor tests under ThreadSanitizer, and each fuzz target for half a
# minute (QVP_FUZZ_SECONDS; a cold run on two cores must stay within its
# time), and the engine tests built for 64-bit ARM under qemu. QVP_SANITIZE_RUN=0,
# QVP_TSAN_RUN=0, QVP_FUZZ_RUN=0 and QVP_ARM64_RUN=0 skip those.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/tools/deps.sh" tests
BUILD="${QVP_TEST_BUILD_DIR:-$ROOT/build/test}"
JOBS="${QVP_JOBS:-$(nproc)}"
# The test, sanitizer and fuzz trees compile many identical files (the JUCE
# modules above all): with paths taken relative to the checkout and the build
# folder left out of the hash, ccache serves them once for every tree and clone.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD" -j "$JOBS"
(cd "$BUILD" && ctest --output-on-failure -j "$JOBS" --timeout 900)

if [[ "${QVP_SANITIZE_RUN:-1}" != 0 ]]; then
    SAN="${QVP_SANITIZE_BUILD_DIR:-$ROOT/build/sanitize}"
    cmake -S "$ROOT" -B "$SAN" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVP_SANITIZE=ON -DQVP_BENCH=OFF
    cmake --build "$SAN" -j "$JOBS" --target qvp_engine_tests qvp_plugin_tests qvp_ui_tests
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    (cd "$SAN" && ctest --output-on-failure -j "$JOBS" --timeout 900 -L "engine|plugin")
    # The editor's dialogs and menus outlive their callbacks only as the
    # lifetime rules allow, which only a sanitizer sees; the system's font and
    # X library caches are the only leaks let through.
    (cd "$SAN" && LSAN_OPTIONS="suppressions=$ROOT/tests/ui/lsan.supp:print_suppressions=0" \
        ctest --output-on-failure --timeout 1800 -L ui)
fi

if [[ "${QVP_TSAN_RUN:-1}" != 0 ]]; then
    TSAN="${QVP_TSAN_BUILD_DIR:-$ROOT/build/tsan}"
    cmake -S "$ROOT" -B "$TSAN" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVP_SANITIZE=thread -DQVP_BENCH=OFF
    cmake --build "$TSAN" -j "$JOBS" --target qvp_plugin_tests
    (cd "$TSAN" && TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
        ctest --output-on-failure -j "$JOBS" --timeout 900 -L plugin)
fi

if [[ "${QVP_ARM64_RUN:-1}" != 0 ]]; then
    "$ROOT/tools/arm64.sh" "${QVP_ARM64_BUILD_DIR:-$ROOT/build/arm64}"
fi

if [[ "${QVP_FUZZ_RUN:-1}" != 0 ]]; then
    "$ROOT/tools/fuzz.sh" "${QVP_FUZZ_SECONDS:-30}"
fi
