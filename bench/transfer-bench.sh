#!/usr/bin/env bash
# Transfer benchmark: prints figures for docs/PERFORMANCE.md; asserts nothing.
# Usage: bench/transfer-bench.sh [--quick] [--repeats N] [--only unpaced,paced,window,storm,lrzsz | --only production | --only line]   (yardsticks from $VELMORA_YARDSTICKS,
# by default ../shared/bench beside the repository; built into a temporary folder)
set -euo pipefail
cd "$(dirname "$0")/.."
yardsticks=${VELMORA_YARDSTICKS:-$(pwd)/../shared/bench}
[[ -f $yardsticks/reference-device.c ]] || { echo "transfer-bench: no yardsticks in $yardsticks" >&2; exit 2; }
scripts/install-deps.sh build bench
scripts/build.sh build-bench -DVELMORA_BUILD_BENCH=ON -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_UI=ON
tools=$(mktemp -d)
gcc -O2 -Wall -o "$tools/reference-device" "$yardsticks/reference-device.c" -lutil
gcc -O2 -Wall -o "$tools/reference-host" "$yardsticks/reference-host.c"
if [[ " $* " == *" --only line "* ]]; then
  scripts/install-deps.sh test
  exec build-bench/bench/velmora-line-bench "$(pwd)/build-bench/tools/velmora-cli" 50 10000
fi
if [[ " $* " == *" --only production "* ]]; then
  python3 bench/production_bench.py "$(pwd)/build-bench/tools/velmora-cli"
  exit 0
fi
python3 bench/transfer_bench.py "$(pwd)/build-bench/tools/velmora-cli" "$tools" "$@"
