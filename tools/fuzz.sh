#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a while on the committed seed
# corpus plus what earlier runs found. A crash, a hang (over 1 s on one
# input; 5 s for the processor, whose slowest correct inputs oversample 16
# times and can pass a second on a busy machine), a non-finite
# sample or a sample above 0 dBFS stops the run with the input saved as
# crash-*, timeout-* or oom-* in the fuzz build folder.
#   tools/fuzz.sh [seconds per target, default 60] [target ...]
# Targets: preset_file, state_blob, processor (all by default). On a CPU with
# AVX2 the tree is built for it, so the engine has its avx2 path, and the
# processor target runs once on each path (QVP_SIMD=plain for the plain one).
# libFuzzer mutates inputs up to the length of the longest seed, growing it
# slowly from there; the processor's long-session seeds (a few kilobytes,
# written by fuzz/processor_seeds.py) are what let it try long sessions at
# once, and -max_len keeps room above them.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/tools/deps.sh" tests
SECONDS_PER_TARGET="${1:-60}"
shift || true
TARGETS=("$@")
((${#TARGETS[@]})) || TARGETS=(preset_file state_blob processor)
BUILD="${QVP_FUZZ_BUILD_DIR:-$ROOT/build/fuzz}"
JOBS="${QVP_JOBS:-$(nproc)}"

AVX2=OFF
PATHS=(plain)
if grep -qw avx2 /proc/cpuinfo 2>/dev/null; then
    AVX2=ON
    PATHS=(avx2 plain)
fi
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVP_FUZZ=ON \
    -DQVP_FUZZ_AVX2="$AVX2" >/dev/null
cmake --build "$BUILD" -j "$JOBS"

# A smaller quarantine keeps its recycling from stalling one input for long.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:quarantine_size_mb=32:malloc_context_size=10"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# fuzz TARGET PATH: one run of a target on one engine path.
fuzz() {
    local target="$1" path="$2" found="$BUILD/corpus/$1" log="$BUILD/fuzz-$1-$2.log" status=0 timeout=1
    if [[ "$target" == processor ]]; then timeout=5; fi
    mkdir -p "$found" "$BUILD/findings"
    echo "fuzzing $target on the $path path for ${SECONDS_PER_TARGET} s"
    (cd "$BUILD/findings" && QVP_SIMD="$path" "$BUILD/fuzz/qvp_fuzz_$target" -max_total_time="$SECONDS_PER_TARGET" \
        -timeout="$timeout" -rss_limit_mb=2048 -max_len=16384 -print_final_stats=1 "$found" "$ROOT/fuzz/corpus/$target") \
        >"$log" 2>&1 || status=$?
    grep -E "^#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::new_units_added|stat::peak_rss_mb" "$log" || true
    if ((status != 0)); then
        tail -n 60 "$log"
        echo "fuzz target $target found a fault on the $path path (log: $log)" >&2
        exit "$status"
    fi
}
for target in "${TARGETS[@]}"; do
    if [[ "$target" == processor ]]; then
        for path in "${PATHS[@]}"; do
            fuzz "$target" "$path"
        done
    else
        fuzz "$target" "${PATHS[0]}"
    fi
done
