#!/usr/bin/env bash
# Builds everything and runs every test (what CI runs), then the engine and
# processor tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
# QVP_SANITIZE_RUN=0 skips the sanitizer run.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/tools/deps.sh"
BUILD="${QVP_TEST_BUILD_DIR:-$ROOT/build/test}"
JOBS="${QVP_JOBS:-$(nproc)}"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD" -j "$JOBS"
(cd "$BUILD" && ctest --output-on-failure -j "$JOBS" --timeout 900)

if [[ "${QVP_SANITIZE_RUN:-1}" != 0 ]]; then
    SAN="${QVP_SANITIZE_BUILD_DIR:-$ROOT/build/sanitize}"
    cmake -S "$ROOT" -B "$SAN" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVP_SANITIZE=ON -DQVP_BENCH=OFF
    cmake --build "$SAN" -j "$JOBS" --target qvp_engine_tests qvp_plugin_tests
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    (cd "$SAN" && ctest --output-on-failure -j "$JOBS" --timeout 900 -L "engine|plugin")
fi
