#!/usr/bin/env bash
# Fuzzes the firmware loader for a fixed time. Usage: scripts/fuzz.sh [SECONDS=60]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
scripts/install-deps.sh build fuzz
CC=clang CXX=clang++ scripts/build.sh build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELMORA_BUILD_FUZZ=ON -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_UI=OFF \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link,address,undefined \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined
mkdir -p fuzz-corpus
# Seeds: the sample files of both forms.
build-fuzz/tools/velmora-cli sample fuzz-corpus/seed-plain.bin
build-fuzz/tools/velmora-cli sample fuzz-corpus/seed-sealed.bin --sealed
build-fuzz/tests/fuzz/velmora_loader_fuzz -max_total_time="$seconds" -max_len=200000 \
  -print_final_stats=1 fuzz-corpus
