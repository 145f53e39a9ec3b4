#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang and runs each for a short,
# bounded time, seeded from the test fixtures. FUZZ_SECONDS overrides the
# time per harness.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
command -v clang++ >/dev/null || { echo "clang++ missing: fuzz smoke runs skipped"; exit 0; }
# The fuzz preset (CMakePresets.json) builds the harnesses into build-fuzz.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j 2
seeds=build-fuzz/seeds
rm -rf "$seeds"
mkdir -p "$seeds"
find tests/fixtures examples -type f -size -64k 2>/dev/null | while read -r f; do
    cp "$f" "$seeds/$(echo "$f" | tr '/' '_')"
done
status=0
for harness in build-fuzz/fuzz_*; do
    [ -x "$harness" ] || continue
    name=$(basename "$harness")
    corpus=build-fuzz/corpus-$name
    artifacts=build-fuzz/artifacts-$name
    mkdir -p "$corpus" "$artifacts"
    echo "-- $name for ${seconds}s"
    if ! "$harness" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 -max_len=1048576 \
            -dict=fuzz/quell.dict -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "$seeds" \
            > "build-fuzz/$name.log" 2>&1; then
        echo "$name found a fault:"
        tail -n 60 "build-fuzz/$name.log"
        status=1
    else
        grep -E "stat::number_of_executed_units|cov:" "build-fuzz/$name.log" | tail -n 2
    fi
done
# The transport-damage property test at length: files up to 1 MB written by
# the independent encoders and damaged as transports do, each decoded
# exactly or reported failed. DAMAGE_CASES overrides the number of cases.
# The seed is drawn for each run and printed; DAMAGE_SEED=N runs one again.
if [ -d build ] && cmake --build --preset default -j 2 --target test_transport_damage >/dev/null; then
    damage_seed=${DAMAGE_SEED:-$RANDOM}
    echo "-- transport damage, ${DAMAGE_CASES:-3000} cases, seed $damage_seed"
    if ! QUELL_DAMAGE_CASES=${DAMAGE_CASES:-3000} QUELL_DAMAGE_SEED=$damage_seed \
            build/test_transport_damage --gtest_filter='TransportDamage.*' > build/transport-damage.log 2>&1; then
        echo "the transport-damage property test found a fault:"
        tail -n 60 build/transport-damage.log
        status=1
    fi
fi
exit $status
