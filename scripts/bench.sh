#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs all of them in one go, each beside its baseline, then prints
# the figures side by side as the table of docs/performance.md.
#
#   scripts/bench.sh [BUILD_DIR]      (default: build-bench)
#
# bench_update also runs the paced transfer behind a modelled USB adapter (latency timer 1, 4 and 16 ms).
# The raw results stay in BUILD_DIR/bench-results/<benchmark>.json.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="${1:-build-bench}"

scripts/setup.sh
BUILD_TYPE=Release scripts/build.sh "$build" -DUPDATETOOL_BENCH=ON -DUPDATETOOL_TESTS=OFF -DUPDATETOOL_GUI=OFF
results="$build/bench-results"
mkdir -p "$results"
for bench in bench_container bench_xbi bench_serial bench_boot_link bench_update bench_phonesim; do
  echo "== $bench"
  "$build/bench/$bench" --benchmark_out="$results/$bench.json" --benchmark_out_format=json
done
python3 scripts/bench_table.py "$results"
echo "== station: 1, 4 and 8 phones at once, paced at 115200 bit/s"
python3 bench/station_bench.py "$build"
