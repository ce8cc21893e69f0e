#!/usr/bin/env bash
# The main job: builds the instrument in Release.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/tools/deps.sh"
BUILD="${QVP_BUILD_DIR:-$ROOT/build/release}"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQVP_TESTS=OFF
cmake --build "$BUILD" -j "$(nproc)"
echo "Built into $BUILD"
