#!/usr/bin/env bash
# Runs the editor tests on a virtual display with a fresh home and preset
# folder, so nothing of the user's own setup takes part.
set -eu
tests="$1"
shift
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/presets"
HOME="$scratch/home" QVP_PRESET_DIR="$scratch/presets" xvfb-run -a "$tests" "$@"
