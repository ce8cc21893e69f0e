#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail
PACKAGES=(
    build-essential cmake ninja-build ccache pkg-config
    juce-modules-source
    libgtest-dev googletest libbenchmark-dev
    libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
    libpng-dev libjpeg-dev zlib1g-dev libexpat1-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libgl-dev
    lv2-dev liblilv-dev lilv-utils xvfb xauth
    clang libclang-rt-14-dev
    valgrind
    libebur128-dev jackd2
    libsimde-dev g++-aarch64-linux-gnu qemu-user
)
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
