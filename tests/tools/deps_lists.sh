#!/usr/bin/env bash
# The main job's package list holds no test tool and keeps what every build
# needs; the test list adds every test tool.
#   deps_lists.sh PATH/TO/deps.sh
set -euo pipefail
DEPS="$1"
run="$(bash "$DEPS" --list)"
tests="$(bash "$DEPS" --list tests)"
status=0
for tool in clang libclang-rt-14-dev valgrind qemu-user g++-aarch64-linux-gnu libgtest-dev googletest \
    libbenchmark-dev xvfb xauth lilv-utils liblilv-dev jackd2 xdotool; do
    if grep -qxF "$tool" <<<"$run"; then
        echo "the run list holds the test tool $tool" >&2
        status=1
    fi
    if ! grep -qxF "$tool" <<<"$tests"; then
        echo "the test list lacks $tool" >&2
        status=1
    fi
done
for needed in libsimde-dev libebur128-dev juce-modules-source cmake; do
    if ! grep -qxF "$needed" <<<"$run"; then
        echo "the run list lacks $needed" >&2
        status=1
    fi
done
exit $status
