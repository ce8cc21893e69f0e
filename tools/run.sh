#!/usr/bin/env bash
# The main job: builds the instrument in Release, installs the VST3, the LV2
# and the Standalone app (with its desktop entry and icon) for the user,
# stripped, and renders a demo with the render tool.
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
APPS_DIR="$USER_HOME/.local/share/applications"
ICON_DIR="$USER_HOME/.local/share/icons/hicolor/256x256/apps"
DEMO_DIR="$ROOT/build/demo"

# Run with sudo, every folder it creates in the user's home belongs to the user.
OWNER=""
[[ $(id -u) -eq 0 && "$USER_NAME" != root ]] && OWNER="$USER_NAME:"
user_dir() { # a folder inside the user's home
    local path="$USER_HOME" part parts
    IFS=/ read -ra parts <<<"${1#"$USER_HOME"/}"
    for part in "${parts[@]}"; do
        [[ -n "$part" ]] || continue
        path="$path/$part"
        if [[ ! -d "$path" ]]; then
            mkdir "$path"
            [[ -z "$OWNER" ]] || chown "$OWNER" "$path"
        fi
    done
}
install_dir() { # source folder, destination parent
    user_dir "$2"
    rm -rf "$2/$(basename "$1")"
    cp -R "$1" "$2/"
}
install_dir "$BUILD/plugin/VST3/Quorvel Pro.vst3" "$VST3_DIR"
install_dir "$BUILD/plugin/LV2/Quorvel Pro.lv2" "$LV2_DIR"
# Without their debugging symbols; the symbols a host loads stay.
find "$VST3_DIR/Quorvel Pro.vst3" "$LV2_DIR/Quorvel Pro.lv2" -name '*.so' -exec strip --strip-unneeded {} +
for dir in "$BIN_DIR" "$APPS_DIR" "$ICON_DIR"; do user_dir "$dir"; done
install -s -m 755 "$BUILD/plugin/Standalone/Quorvel Pro" "$BIN_DIR/quorvel-pro"
install -m 644 "$ROOT/tools/desktop/quorvel-pro.png" "$ICON_DIR/quorvel-pro.png"
# The app menu's entry. Exec names the installed path: ~/.local/bin is often
# not on a desktop session's PATH.
DESKTOP="$APPS_DIR/quorvel-pro.desktop"
exec_path="$BIN_DIR/quorvel-pro"
if [[ "$exec_path" == *[[:cntrl:]]* ]]; then
    echo "The path $exec_path holds a control character; no desktop entry written." >&2
    exec_path=""
fi
# The Exec key's quoting: the path in double quotes with ", `, $ and \
# escaped, then the desktop file's own escaping of \ and %.
exec_path="${exec_path//\\/\\\\}"
exec_path="${exec_path//\"/\\\"}"
exec_path="${exec_path//\`/\\\`}"
exec_path="${exec_path//\$/\\\$}"
exec_path="${exec_path//\\/\\\\}"
exec_path="${exec_path//%/%%}"
[[ -z "$exec_path" ]] || cat >"$DESKTOP" <<ENTRY
[Desktop Entry]
Type=Application
Name=Quorvel Pro
GenericName=Bass Synthesizer
Comment=Acid, Bass and Sub voices side by side, played from MIDI
Exec="$exec_path"
Icon=quorvel-pro
Terminal=false
Categories=AudioVideo;Audio;Music;Midi;
Keywords=synthesizer;bass;acid;instrument;
ENTRY
if [[ -n "$OWNER" ]]; then
    chown -R "$OWNER" "$VST3_DIR/Quorvel Pro.vst3" "$LV2_DIR/Quorvel Pro.lv2" "$BIN_DIR/quorvel-pro" \
        "$ICON_DIR/quorvel-pro.png"
    [[ ! -f "$DESKTOP" ]] || chown "$OWNER" "$DESKTOP"
fi

mkdir -p "$DEMO_DIR"
DEMO="$DEMO_DIR/quorvel-pro-demo.wav"
"$BUILD/tools/qvp_render" --preset "Classic Line" --phrase acid --bars 8 -o "$DEMO"

cat <<DONE

Quorvel Pro 0.1.2 is built and installed:
  VST3        $VST3_DIR/Quorvel Pro.vst3
  LV2         $LV2_DIR/Quorvel Pro.lv2
  Standalone  $BIN_DIR/quorvel-pro (in the app menu: $DESKTOP)
  Demo        $DEMO
  Build       $BUILD
DONE
