#!/usr/bin/env bash
# The Standalone app starts on a virtual display with an empty home folder,
# set to play through JACK, with a JACK server on its dummy backend (no sound
# card needed). While it runs it must be a client of that server; on an
# interrupt (Ctrl+C) it must quit by itself with status 0.
set -u
app="$1"
seconds="${2:-20}"
home="$(mktemp -d)"
# A server of our own, so tests running side by side never share one.
export JACK_DEFAULT_SERVER="qvp-smoke-$$"
jackd_pid=""
app_pid=""
cleanup() {
    [[ -n "$app_pid" ]] && kill -KILL "$app_pid" 2>/dev/null
    [[ -n "$jackd_pid" ]] && kill "$jackd_pid" 2>/dev/null && wait "$jackd_pid" 2>/dev/null
    rm -rf "$home"
}
trap cleanup EXIT
fail() {
    echo "$*"
    echo "--- jackd:"; cat "$home/jackd.log" 2>/dev/null
    echo "--- app:"; cat "$home/app.log" 2>/dev/null
    exit 1
}

jackd --no-realtime -d dummy -r 48000 -p 512 >"$home/jackd.log" 2>&1 &
jackd_pid=$!
jack_wait --wait --timeout 10 >/dev/null || fail "the JACK server did not start"

# The audio set-up the app's options dialog saves when JACK is chosen.
mkdir -p "$home/.config"
cat >"$home/.config/Quorvel Pro.settings" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName=""/>
  </VALUE>
</PROPERTIES>
XML

# A display number of our own to start the search from, so that test runs
# side by side rarely race for the same free display.
HOME="$home" xvfb-run -a -n "$((200 + $$ % 700))" "$app" >"$home/app.log" 2>&1 &
runner_pid=$!
# xvfb-run starts the app as its child (by its process name: the script's
# own subshells carry the app's path in their command lines too); the
# interrupt goes to the app itself.
name="$(basename "$app" | cut -c1-15)"
for _ in $(seq 1 50); do
    app_pid="$(pgrep -P "$runner_pid" -x -- "$name" | head -n1)"
    [[ -n "$app_pid" ]] && break
    sleep 0.1
done
[[ -n "$app_pid" ]] || fail "the Standalone app did not start"

client=""
for _ in $(seq 1 $((seconds * 10))); do
    kill -0 "$app_pid" 2>/dev/null || fail "the Standalone app ended by itself"
    client="$(jack_lsp 2>/dev/null | grep '^Quorvel Pro:' | head -n1)"
    [[ -n "$client" ]] && break
    sleep 0.1
done
[[ -n "$client" ]] || fail "the Standalone app did not join the JACK server; ports: $(jack_lsp 2>/dev/null | tr '\n' ' ')"
jack_lsp -c "$client" | grep -q '^ *system:playback' || fail "$client is not connected to the JACK outputs"

kill -INT "$app_pid"
for _ in $(seq 1 200); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$app_pid" 2>/dev/null && fail "the Standalone app did not quit within 20 s of an interrupt"
app_pid=""
wait "$runner_pid"
rc=$?
[[ $rc -eq 0 ]] || fail "the Standalone app quit with status $rc"
echo "The Standalone app played through JACK as $client and quit cleanly"
