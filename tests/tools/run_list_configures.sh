#!/usr/bin/env bash
# The main job's tree configures with what the run list installs and nothing
# else: pkg-config sees only the .pc files of the installed packages the run
# list pulls in, and CMake finds no GoogleTest or Google Benchmark. The flags
# are tools/run.sh's own (run.sh itself installs into the home folder).
# A test package's header included without any lookup is not caught here.
#   run_list_configures.sh SOURCE_DIR
set -euo pipefail
ROOT="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

flags="$(grep -m1 '^cmake -S ' "$ROOT/tools/run.sh" | grep -o -- '-D[^ ]*' || true)"
[[ -n "$flags" ]] || { echo "tools/run.sh has no configure line"; exit 1; }

# The run list's dependency closure among installed packages. Conflicts,
# breaks and replacements are no dependencies (they would pull test tools
# in); a virtual package prints as <name> and owns no files.
# shellcheck disable=SC2046
packages="$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances --installed $(bash "$ROOT/tools/deps.sh" --list) | grep -v '^[[:space:]<]' || true)"
[[ -n "$packages" ]] || { echo "apt-cache lists no installed package of the run list"; exit 1; }
mkdir "$scratch/pkgconfig"
# A provider the closure names may not be installed; dpkg skips it.
# shellcheck disable=SC2086
{ dpkg -L $packages 2>/dev/null || true; } | { grep '/pkgconfig/[^/]*\.pc$' || true; } | sort -u | while read -r pc; do
    ln -sf "$pc" "$scratch/pkgconfig/"
done
[[ -n "$(ls "$scratch/pkgconfig")" ]] || { echo "the run list's packages own no .pc file"; exit 1; }

# The compiler a fresh shell gets (build-essential's), and no search path
# beyond the folder above.
# shellcheck disable=SC2086
if ! env -u CC -u CXX -u CFLAGS -u CXXFLAGS -u CPPFLAGS -u LDFLAGS -u PKG_CONFIG_PATH -u CMAKE_PREFIX_PATH \
    -u CMAKE_TOOLCHAIN_FILE PKG_CONFIG_LIBDIR="$scratch/pkgconfig" \
    cmake -S "$ROOT" -B "$scratch/build" -G Ninja $flags \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$scratch/log" 2>&1; then
    cat "$scratch/log"
    echo "the main job's tree ($(paste -sd ' ' <<<"$flags")) does not configure with the run list's packages alone"
    exit 1
fi
echo "the main job's tree configures with the run list's $(ls "$scratch/pkgconfig" | wc -l) .pc files"
