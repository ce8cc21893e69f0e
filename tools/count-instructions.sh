#!/usr/bin/env bash
# Instructions per host sample of the benchmark scenarios, counted by
# callgrind (valgrind) in the benchmark build:
#   tools/count-instructions.sh [build dir] [scenario ...]
# Without scenarios: the acid line, every effect and the bass cases at their
# reference qualities, and the idle engine (per 256-sample block).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build/bench}"
shift || true
RUN="$BUILD/bench/qvp_scenario_run"
[[ -x "$RUN" ]] || { echo "build $RUN first (cmake --build $BUILD --target qvp_scenario_run)" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is missing (tools/deps.sh installs it)" >&2; exit 1; }
SCENARIOS=("$@")
if [[ ${#SCENARIOS[@]} -eq 0 ]]; then
    SCENARIOS=(acid-standard every-effect-standard bass-default-standard bass-worst-studio defaults-standard idle)
fi
OUT="$(mktemp -d)"
trap 'rm -rf "$OUT"' EXIT
for s in "${SCENARIOS[@]}"; do
    samples=24000
    [[ "$s" == idle ]] && samples=256000
    valgrind --tool=callgrind --callgrind-out-file="$OUT/cg.out" --collect-atstart=no \
        --toggle-collect='*renderCounted*' "$RUN" "$s" "$samples" >/dev/null 2>"$OUT/log" ||
        { cat "$OUT/log" >&2; exit 1; }
    ir="$(grep -m1 '^summary:' "$OUT/cg.out" | awk '{print $2}')"
    if [[ "$s" == idle ]]; then
        awk -v ir="$ir" -v n="$samples" -v s="$s" 'BEGIN { printf "%-24s %10.0f instructions per 256-sample block\n", s, ir / n * 256 }'
    else
        awk -v ir="$ir" -v n="$samples" -v s="$s" 'BEGIN { printf "%-24s %10.0f instructions per host sample\n", s, ir / n }'
    fi
done
