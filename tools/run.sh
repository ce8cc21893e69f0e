#!/usr/bin/env bash
# The main job: builds the instrument in Release, installs the VST3, the LV2
# and the Standalone app for the user, and renders a demo with the render tool.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/tools/deps.sh"
BUILD="${QVP_BUILD_DIR:-$ROOT/build/release}"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQVP_TESTS=OFF -DQVP_BENCH=OFF
cmake --build "$BUILD" -j "$(nproc)"

# Run with sudo, the plug-ins still belong to the user who called it.
USER_NAME="${SUDO_USER:-$(id -un)}"
USER_HOME="$(getent passwd "$USER_NAME" | cut -d: -f6)"
USER_HOME="${USER_HOME:-$HOME}"
VST3_DIR="$USER_HOME/.vst3"
LV2_DIR="$USER_HOME/.lv2"
BIN_DIR="$USER_HOME/.local/bin"
DEMO_DIR="$ROOT/build/demo"

install_dir() { # source folder, destination parent
    mkdir -p "$2"
    rm -rf "$2/$(basename "$1")"
    cp -R "$1" "$2/"
}
install_dir "$BUILD/plugin/VST3/Quorvel Pro.vst3" "$VST3_DIR"
install_dir "$BUILD/plugin/LV2/Quorvel Pro.lv2" "$LV2_DIR"
mkdir -p "$BIN_DIR"
install -m 755 "$BUILD/plugin/Standalone/Quorvel Pro" "$BIN_DIR/quorvel-pro"
if [[ $(id -u) -eq 0 && "$USER_NAME" != root ]]; then
    chown -R "$USER_NAME": "$VST3_DIR/Quorvel Pro.vst3" "$LV2_DIR/Quorvel Pro.lv2" "$BIN_DIR/quorvel-pro"
fi

mkdir -p "$DEMO_DIR"
DEMO="$DEMO_DIR/quorvel-pro-demo.wav"
"$BUILD/tools/qvp_render" --preset "Classic Line" --phrase acid --bars 8 -o "$DEMO"

cat <<DONE

Quorvel Pro 0.1.2 is built and installed:
  VST3        $VST3_DIR/Quorvel Pro.vst3
  LV2         $LV2_DIR/Quorvel Pro.lv2
  Standalone  $BIN_DIR/quorvel-pro
  Demo        $DEMO
  Build       $BUILD
DONE
