#!/usr/bin/env bash
# Prints a hash of every output sample of each benchmark scenario, at each
# quality, on the wide-loop path the CPU has and on the plain path:
#   tools/digests.sh [bench build dir] > before.txt
# Two builds whose lists match render the same samples bit for bit, the way
# an optimisation must leave them.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
RUN="${1:-$ROOT/build/bench}/bench/qvp_scenario_run"
[[ -x "$RUN" ]] || { echo "build $RUN first" >&2; exit 1; }
row() { echo "$("$RUN" "$1" 30000 --digest) $(QVP_SIMD=plain "$RUN" "$1" 30000 --digest | awk '{print $2}')"; }
for quality in eco standard studio; do
    for scenario in acid defaults every-effect bass-default bass-worst; do
        row "$scenario-$quality"
    done
done
row idle
