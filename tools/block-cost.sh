#!/usr/bin/env bash
# The processor's fixed cost per host block and the idle plug-in's cost per
# block, counted by callgrind (valgrind) in a build with the plug-ins and the
# tests (the main job's tree has no lilv host):
#   tools/block-cost.sh [build dir]
# 1. The default patch holding one note, no parameter moving: callgrind's
#    inclusive cost of Processor::processBlock over the same audio in blocks
#    of 16 and of 512; the cost every block pays is fitted from the two, for
#    the whole block and for the engine's own calls (render, setParams).
# 2. Every part off, no editor: instructions per 512-sample block through
#    the LV2 wrapper in a host made of lilv, the wrapper included.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build/test}"
COST="$BUILD/tools/qvp_block_cost"
IDLE="$BUILD/tools/qvp_lv2_idle"
for tool in "$COST" "$IDLE"; do
    [[ -x "$tool" ]] || { echo "build $tool first, in a tree with the tests such as build/test (cmake --build $BUILD --target qvp_block_cost qvp_lv2_idle)" >&2; exit 1; }
done
command -v valgrind >/dev/null || { echo "valgrind is missing (tools/deps.sh installs it)" >&2; exit 1; }
OUT="$(mktemp -d)"
trap 'rm -rf "$OUT"' EXIT

SAMPLES=24576
# Inclusive cost of the functions matching a pattern. callgrind lists a
# function once per source file its lines come from (inlined headers, and
# paths of other trees where ccache served the object); the largest entry is
# the whole function, the others parts of it.
inclusive() {
    callgrind_annotate --inclusive=yes --threshold=100 "$1" 2>/dev/null |
        awk -v pattern="$2" '$0 ~ pattern {
            gsub(",", "", $1)
            name = $0; sub(/^[^:]*:/, "", name); sub(/\(.*/, "", name)
            if ($1 + 0 > most[name] + 0) most[name] = $1 + 0
        } END { for (n in most) sum += most[n]; printf "%.0f", sum }'
}
for size in 16 512; do
    valgrind --tool=callgrind --callgrind-out-file="$OUT/cg-$size.out" --collect-atstart=no \
        --toggle-collect='*renderCounted*' "$COST" "$size" "$SAMPLES" >/dev/null 2>"$OUT/log" ||
        { cat "$OUT/log" >&2; exit 1; }
done
fixed() { # the per-block part of the functions matching a pattern
    local a b
    a="$(inclusive "$OUT/cg-16.out" "$1")"
    b="$(inclusive "$OUT/cg-512.out" "$1")"
    awk -v a="$a" -v b="$b" -v n="$SAMPLES" 'BEGIN { printf "%.0f", (a - b) / (n / 16 - n / 512) }'
}
total="$(fixed 'qvp::Processor::processBlock\\(')"
render="$(fixed 'qvp::Engine::(renderChecked|renderIdle|handle)\\(')"
apply="$(fixed 'qvp::Engine::applyRecord\\(')"
printf "processBlock, fixed per block        %8d instructions\n" "$total"
printf "  the engine's rendering and events  %8d\n" "$render"
printf "  the engine's settings re-applied   %8d\n" "$apply"
printf "  the rest (the processor's own)     %8d\n" "$((total - render - apply))"

blocks=2000
valgrind --tool=callgrind --callgrind-out-file="$OUT/idle.out" --collect-atstart=no \
    --toggle-collect='*runCounted*' "$IDLE" "$blocks" >/dev/null 2>"$OUT/log" || { cat "$OUT/log" >&2; exit 1; }
ir="$(grep -m1 '^summary:' "$OUT/idle.out" | awk '{print $2}')"
awk -v ir="$ir" -v n="$blocks" 'BEGIN { printf "LV2 idle, every part off          %8.0f instructions per 512-sample block\n", ir / n }'
