#!/usr/bin/env bash
# Checks that decoding work grows linearly with the input for the input
# families of bench/growth-families.py: each family is decoded at COUNT
# and 4 x COUNT copies under callgrind, and the instruction counts must grow
# by at most 5 times. Instruction counts do not depend on the machine's
# load, unlike times.
#
# usage: bench/growth.sh [QUELLIN] [COUNT]   (defaults: build/quellin, 2000)
# GROWTH_FAMILIES="reposts parts" checks only the families named.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/quellin}")
count=${2:-2000}
command -v valgrind >/dev/null || { echo "valgrind missing: growth check skipped"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
printf '%-11s %12s %16s %16s %6s\n' family count instructions "at 4x count" ratio
for family in ${GROWTH_FAMILIES:-incomplete boundary partial parts samepart reposts}; do
    counts=()
    for n in "$count" $((4 * count)); do
        python3 bench/growth-families.py "$family" "$n" "$work/input"
        rm -rf "$work/out" && mkdir "$work/out"
        valgrind --tool=callgrind --callgrind-out-file="$work/cg" "$bin" -i -o -p "$work/out" "$work/input" \
            >/dev/null 2>"$work/log" || true
        counts+=("$(sed -n 's/^summary: //p' "$work/cg")")
    done
    ratio=$(awk -v a="${counts[0]}" -v b="${counts[1]}" 'BEGIN { printf "%.2f", b / a }')
    printf '%-11s %12s %16s %16s %6s\n' "$family" "$count" "${counts[0]}" "${counts[1]}" "$ratio"
    if awk -v r="$ratio" 'BEGIN { exit !(r > 5) }'; then
        echo "  $family grows faster than its input"
        status=1
    fi
done
exit $status
