#!/usr/bin/env bash
# Builds everything in build/ and runs the whole test suite. TOME_WERROR=ON
# makes compiler warnings errors (CI sets it).
# Extra arguments go to ctest (for example -R codec).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOME_WERROR="${TOME_WERROR:-OFF}" \
    -DTOME_BUILD_TESTS=ON -DTOME_BUILD_BENCH=ON >/dev/null
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j "$(nproc)" "$@"
