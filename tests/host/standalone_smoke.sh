#!/usr/bin/env bash
# The Standalone app starts on a virtual display with an empty home folder,
# set to play through JACK, with a JACK server on its dummy backend (no sound
# card needed). While it runs it must be a client of that server; on an
# interrupt (Ctrl+C) it must quit by itself with status 0. Every wait is
# bounded, so a stuck step fails with its reason instead of a time-out.
set -u
app="$1"
seconds="${2:-20}"
home="$(mktemp -d)"
# A server of our own, so tests running side by side never share one.
export JACK_DEFAULT_SERVER="qvp-smoke-$$"
jackd_pid=""
runner_pid=""
app_pid=""

# Waits up to $1 tenths of a second for process $2 to end.
ended_within() {
    for _ in $(seq 1 "$1"); do
        kill -0 "$2" 2>/dev/null || return 0
        sleep 0.1
    done
    ! kill -0 "$2" 2>/dev/null
}
cleanup() {
    [[ -n "$app_pid" ]] && kill -KILL "$app_pid" 2>/dev/null
    [[ -n "$runner_pid" ]] && { ended_within 50 "$runner_pid" || kill -KILL "$runner_pid" 2>/dev/null; }
    if [[ -n "$jackd_pid" ]]; then
        kill "$jackd_pid" 2>/dev/null
        ended_within 50 "$jackd_pid" || kill -KILL "$jackd_pid" 2>/dev/null
    fi
    rm -rf "$home"
}
trap cleanup EXIT
fail() {
    echo "$*"
    echo "--- jackd:"; cat "$home/jackd.log" 2>/dev/null
    echo "--- app:"; cat "$home/app.log" 2>/dev/null
    exit 1
}
ports() { timeout 5 jack_lsp "$@" 2>/dev/null; }

jackd --no-realtime -d dummy -r 48000 -p 512 >"$home/jackd.log" 2>&1 &
jackd_pid=$!
timeout 15 jack_wait --wait --timeout 10 >/dev/null 2>&1 || fail "the JACK server did not start"

# --help and --version answer on the terminal and open no window: with no
# display at all they still exit at once with status 0.
help="$(HOME="$home" timeout 10 env -u DISPLAY -u QVP_PRESET_DIR "$app" --help 2>"$home/help.err")" || fail "--help failed: $(cat "$home/help.err")"
for line in "Usage: quorvel-pro" "Settings  $home/.config/Quorvel Pro.settings" "Presets   $home/Documents/QuorvelPro/Presets" \
    "a2jmidid"; do
    grep -qF -- "$line" <<<"$help" || fail "--help does not say \"$line\": $help"
done
version="$(HOME="$home" timeout 10 env -u DISPLAY -u QVP_PRESET_DIR "$app" --version 2>"$home/help.err")" || fail "--version failed: $(cat "$home/help.err")"
[[ "$version" == "Quorvel Pro 0.1.2" ]] || fail "--version answered \"$version\""

# Any other argument, even beside --help, is refused on the terminal with
# status 2 before the window is looked at. On a display, an app that opened
# its window instead would run into the time-out (124).
for arguments in "--bogus" "--help -v"; do
    # shellcheck disable=SC2086
    HOME="$home" timeout -k 5 10 xvfb-run -a -n "$((200 + $$ % 700))" env -u QVP_PRESET_DIR "$app" $arguments \
        >/dev/null 2>"$home/unknown.err"
    rc=$?
    [[ $rc -eq 2 ]] || fail "quorvel-pro $arguments ended with status $rc, not 2: $(cat "$home/unknown.err")"
    grep -qxF -- "quorvel-pro: unknown option ${arguments##* } (see --help)" "$home/unknown.err" ||
        fail "quorvel-pro $arguments did not name its unknown option: $(cat "$home/unknown.err")"
done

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
# xvfb-run starts the app as its child (found by its process name: the
# script's own subshells carry the app's path in their command lines too);
# the interrupt goes to the app itself.
name="$(basename "$app" | cut -c1-15)"
for _ in $(seq 1 100); do
    app_pid="$(pgrep -P "$runner_pid" -x -- "$name" | head -n1)"
    [[ -n "$app_pid" ]] && break
    kill -0 "$runner_pid" 2>/dev/null || fail "xvfb-run ended before the app started"
    sleep 0.1
done
[[ -n "$app_pid" ]] || fail "the Standalone app did not start within 10 s"

client=""
for _ in $(seq 1 $((seconds * 10))); do
    kill -0 "$app_pid" 2>/dev/null || fail "the Standalone app ended by itself"
    client="$(ports | grep '^Quorvel Pro:' | head -n1)"
    [[ -n "$client" ]] && break
    sleep 0.1
done
[[ -n "$client" ]] || fail "the Standalone app did not join the JACK server within $seconds s; ports: $(ports | tr '\n' ' ')"
ports -c "$client" | grep -q '^ *system:playback' || fail "$client is not connected to the JACK outputs"

kill -INT "$app_pid"
ended_within 200 "$app_pid" || fail "the Standalone app did not quit within 20 s of an interrupt"
app_pid=""
ended_within 100 "$runner_pid" || fail "xvfb-run did not end within 10 s after the app"
wait "$runner_pid"
rc=$?
runner_pid=""
[[ $rc -eq 0 ]] || fail "the Standalone app quit with status $rc"
echo "The Standalone app played through JACK as $client and quit cleanly"
