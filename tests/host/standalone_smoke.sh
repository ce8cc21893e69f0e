#!/usr/bin/env bash
# The Standalone app starts on a virtual display, with no audio device and an
# empty home folder, and is still running when it is stopped after a while.
set -u
app="$1"
seconds="${2:-3}"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
HOME="$home" xvfb-run -a timeout "$seconds" "$app"
rc=$?
if [[ $rc -ne 124 ]]; then
    echo "the Standalone app ended by itself with status $rc"
    exit 1
fi
