#!/usr/bin/env bash
# Installs the Debian packages that are missing: what building and running the
# instrument need, and with "tests" also what the tests, the sanitizer, fuzz and
# ARM builds and the benchmarks add.
#   tools/deps.sh              # build and run (tools/run.sh)
#   tools/deps.sh tests        # build, run and test (tools/test.sh, tools/fuzz.sh)
#   tools/deps.sh --list [tests]   # prints the list, one package a line, installs nothing
set -euo pipefail

# Building the plug-ins, the Standalone app and the render tool.
RUN_PACKAGES=(
    build-essential cmake ninja-build ccache pkg-config
    juce-modules-source
    libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
    libpng-dev libjpeg-dev zlib1g-dev libexpat1-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libgl-dev
    # The engine's vector loops on every CPU but x86; the render tool's loudness.
    libsimde-dev libebur128-dev
)
# What the tests add.
TEST_PACKAGES=(
    clang libclang-rt-14-dev
    valgrind
    qemu-user g++-aarch64-linux-gnu
    libgtest-dev googletest libbenchmark-dev
    lv2-dev liblilv-dev lilv-utils
    xvfb xauth xdotool
    jackd2
)

list=0
if [[ "${1:-}" == --list ]]; then
    list=1
    shift
fi
case "${1:-}" in
    "") PACKAGES=("${RUN_PACKAGES[@]}") ;;
    tests) PACKAGES=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
    *) echo "usage: tools/deps.sh [--list] [tests]" >&2; exit 2 ;;
esac
if ((list)); then
    printf '%s\n' "${PACKAGES[@]}"
    exit 0
fi

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    SUDO=""
    if [[ $(id -u) -ne 0 ]]; then
        # A Debian install given a root password has no sudo.
        if ! command -v sudo >/dev/null; then
            echo "Missing packages and no sudo; as root run:" >&2
            echo "  apt-get install --no-install-recommends ${missing[*]}" >&2
            exit 1
        fi
        SUDO="sudo"
    fi
    echo "Installing: ${missing[*]}"
    $SUDO apt-get update -qq
    # env, so that sudo passes it on: no questions (jackd2 asks one) in the middle of a build.
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
