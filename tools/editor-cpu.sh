#!/usr/bin/env bash
# What the Standalone app's editor costs while a line is played on its
# on-screen keyboard: the app on a virtual display of its own, playing through
# a JACK server on its dummy backend, the window sized to an editor scale,
# then the message thread's and the whole process's CPU over a stretch of
# clicks, read from /proc. With QVP_PERF=1 the message thread is also
# sampled with perf and its time split into the content's refresh, the
# painting of the editor's own widgets and what the framework does around it.
#   tools/editor-cpu.sh <Standalone app> <editor scale> [seconds]
set -euo pipefail
app="$1"
scale="$2"
seconds="${3:-30}"
[[ -x "$app" ]] || { echo "no app at $app" >&2; exit 1; }
for tool in Xvfb jackd jack_wait xdotool; do
    command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done

home="$(mktemp -d)"
display=":$((300 + $$ % 600))"
export JACK_DEFAULT_SERVER="qvp-cpu-$$"
pids=()
# Stops the app, the display and then the server, newest first, each given
# five seconds: a JACK server killed outright, or stopped while its client
# still runs, leaves its slot in the shared-memory registry taken, and after
# a few such runs no new server starts on this machine.
cleanup() {
    local i pid
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        pid="${pids[i]}"
        kill "$pid" 2>/dev/null || continue
        for _ in $(seq 1 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
    done
    rm -rf "$home"
}
trap cleanup EXIT

mkdir -p "$home/.config" "$home/presets"
cat >"$home/.config/Quorvel Pro.settings" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName=""/>
  </VALUE>
</PROPERTIES>
XML

jackd --no-realtime -d dummy -r 48000 -p 256 >"$home/jackd.log" 2>&1 &
pids+=($!)
timeout 15 jack_wait --wait --timeout 10 >/dev/null 2>&1 || { echo "the JACK server did not start" >&2; exit 1; }
Xvfb "$display" -screen 0 3200x2400x24 -nolisten tcp >"$home/xvfb.log" 2>&1 &
pids+=($!)
sleep 1
export DISPLAY="$display"
HOME="$home" QVP_PRESET_DIR="$home/presets" "$app" >"$home/app.log" 2>&1 &
app_pid=$!
pids+=("$app_pid")
window="$(timeout 20 xdotool search --sync --onlyvisible --pid "$app_pid" | head -n1)"
[[ -n "$window" ]] || { echo "no window" >&2; exit 1; }
sleep 2

# A fresh app opens its editor at scale 0.8: the rest of the window is its
# frame. The window then grows by the editor's size change.
read -r win_w win_h < <(xdotool getwindowgeometry "$window" | awk '/Geometry/ {split($2, s, "x"); print s[1], s[2]}')
frame_w=$((win_w - $(awk 'BEGIN { printf "%d", 1400 * 0.8 + 0.5 }')))
frame_h=$((win_h - $(awk 'BEGIN { printf "%d", 970 * 0.8 + 0.5 }')))
want_w=$(awk -v s="$scale" -v f="$frame_w" 'BEGIN { printf "%d", 1400 * s + f + 0.5 }')
want_h=$(awk -v s="$scale" -v f="$frame_h" 'BEGIN { printf "%d", 970 * s + f + 0.5 }')
xdotool windowsize "$window" "$want_w" "$want_h"
xdotool windowmove "$window" 0 0
sleep 2
read -r win_w win_h < <(xdotool getwindowgeometry "$window" | awk '/Geometry/ {split($2, s, "x"); print s[1], s[2]}')
shown_scale=$(awk -v w="$win_w" -v f="$frame_w" 'BEGIN { printf "%.3f", (w - f) / 1400 }')
echo "window ${win_w}x${win_h}, editor scale $shown_scale"

# Keys E, G, B and G of the on-screen keyboard (layout point to screen pixel).
read -r win_x win_y < <(xdotool getwindowgeometry "$window" | awk '/Position/ {split($2, p, ","); print p[1], p[2]}')
key_x() { awk -v s="$shown_scale" -v x="$win_x" -v f="$frame_w" -v k="$1" 'BEGIN { printf "%d", x + f / 2 + (158 + 196 + 96 * k + 48) * s }'; }
key_y=$(awk -v s="$shown_scale" -v y="$win_y" -v f="$frame_h" 'BEGIN { printf "%d", y + f + (794 + 100) * s }')
line=("$(key_x 2)" "$(key_x 4)" "$(key_x 6)" "$(key_x 4)")

play() { # clicks a key every 250 ms until killed
    while true; do
        for x in "${line[@]}"; do
            xdotool mousemove "$x" "$key_y" mousedown 1
            sleep 0.15
            xdotool mouseup 1
            sleep 0.1
        done
    done
}
play &
player=$!
pids+=("$player")
sleep 3

ticks() { awk '{ print $14 + $15 }' "$1"; }
hz=$(getconf CLK_TCK)
main0=$(ticks "/proc/$app_pid/task/$app_pid/stat")
all0=$(ticks "/proc/$app_pid/stat")
if [[ "${QVP_PERF:-0}" == 1 ]]; then
    perf record -q -t "$app_pid" -F 199 --call-graph dwarf,16384 -o "$home/perf.data" -- sleep "$seconds" 2>/dev/null
else
    sleep "$seconds"
fi
main1=$(ticks "/proc/$app_pid/task/$app_pid/stat")
all1=$(ticks "/proc/$app_pid/stat")
kill "$player" 2>/dev/null || true
awk -v m=$((main1 - main0)) -v a=$((all1 - all0)) -v hz="$hz" -v t="$seconds" \
    'BEGIN { printf "message thread %.1f %% of a core, process %.1f %%\n", 100 * m / hz / t, 100 * a / hz / t }'

if [[ "${QVP_PERF:-0}" == 1 ]]; then
    perf report -i "$home/perf.data" --children --sort symbol --stdio -g none 2>/dev/null >"$home/report.txt"
    share() { awk -v pat="$1" '$0 ~ /^ +[0-9.]+%/ && index($0, pat) { gsub("%", "", $1); print $1; exit }' "$home/report.txt"; }
    echo "share of the message thread's samples:"
    for part in "juce::ComponentPeer::handlePaint" "qvp::ui::Content::refreshNow" "qvp::ui::Content::paint" \
        "qvp::ui::LowEndView::paint" "qvp::ui::AcidDisplay::paint" "qvp::ui::Keyboard::paint" "qvp::ui::Knob::paint" \
        "qvp::ui::Meter::paint" "qvp::ui::PartMeter::paint" "blitToWindow" "juce::Timer::TimerThread::callTimers" \
        "processPendingPaintsForWindow" "XWindowSystem::windowMessageReceive" "performAnyPendingRepaintsNow" \
        "juce::Image::clear" "LinuxVBlankManager::timerCallback"; do
        printf '  %-45s %s %%\n' "$part" "$(share "$part")"
    done
    # The framework's own work around the painting: its display-refresh
    # timer's repaint pass less the components' painting (clearing the
    # areas, the X image upload, the image), and the painting less the
    # editor's own paint functions (walking and clipping the components).
    awk -v pass="$(share performAnyPendingRepaintsNow)" -v paint="$(share juce::ComponentPeer::handlePaint)" \
        -v mine="$(awk '$0 ~ /^ +[0-9.]+%/ && $0 ~ /qvp::ui::[A-Za-z]+::paint( |$)/ { gsub("%", "", $1); s += $1 } END { print s + 0 }' "$home/report.txt")" \
        'BEGIN { printf "  framework around the painting (clear, upload)     %.1f %%\n  framework inside the painting (walk, clip)       %.1f %%\n", pass - paint, paint - mine }'
fi
