#!/usr/bin/env bash
# Builds and runs the loader benchmark; prints the figures (no assertions).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build bench
scripts/build.sh build-bench -DVELMORA_BUILD_BENCH=ON -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_UI=ON
build-bench/bench/velmora_loader_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
