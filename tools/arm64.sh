#!/usr/bin/env bash
# The engine and its tests built for 64-bit ARM (the CPUs of recent Macs)
# with Debian's cross compiler and run under qemu: the same reference renders
# must come out where the SSE2 loops run on the ARM vector unit.
#   tools/arm64.sh [build dir]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build/arm64}"
JOBS="${QVP_JOBS:-$(nproc)}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
TOOLCHAIN="$ROOT/cmake/aarch64-linux-gnu.cmake"

# GoogleTest for the target, from the sources Debian ships with libgtest-dev.
GTEST_BUILD="$BUILD/googletest"
GTEST_PREFIX="$BUILD/googletest-install"
if [[ ! -f "$GTEST_PREFIX/lib/cmake/GTest/GTestConfig.cmake" ]]; then
    cmake -S /usr/src/googletest -B "$GTEST_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_INSTALL_PREFIX="$GTEST_PREFIX" -DBUILD_GMOCK=OFF >/dev/null
    cmake --build "$GTEST_BUILD" -j "$JOBS" >/dev/null
    cmake --install "$GTEST_BUILD" >/dev/null
fi

cmake -S "$ROOT" -B "$BUILD/engine" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DQVP_WITH_JUCE=OFF -DQVP_BENCH=OFF -DCMAKE_PREFIX_PATH="$GTEST_PREFIX" -DGTest_DIR="$GTEST_PREFIX/lib/cmake/GTest"
cmake --build "$BUILD/engine" -j "$JOBS" --target qvp_engine_tests
(cd "$BUILD/engine" && ctest --output-on-failure -j "$JOBS" --timeout 900 -L engine)
