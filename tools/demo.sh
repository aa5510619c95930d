#!/usr/bin/env bash
# Builds the programs, packs the bundled sample manual with TOMEPK, unpacks
# it with TOMEUN and checks that the text came back unchanged; then lists its
# chapters with tome.
set -euo pipefail
cd "$(dirname "$0")/.."
TOME_DEMO_DEPS=1 bash tools/install-deps.sh
# A first build here leaves the tests and benchmarks out (they need more
# packages); tools/test.sh turns them on.
options=()
[ -f build/CMakeCache.txt ] || options=(-DTOME_BUILD_TESTS=OFF -DTOME_BUILD_BENCH=OFF)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null
cmake --build build -j "$(nproc)" --target TOMEPK TOMEUN tome
rm -rf build/demo && mkdir -p build/demo
cp sample/MANUAL.TXT build/demo/
cd build/demo
echo "\$ TOMEPK MANUAL.TXT"
../indexer/TOMEPK MANUAL.TXT | tr -d '\001'
echo
echo "\$ TOMEUN MANUAL.HLZ"
../expander/TOMEUN MANUAL.HLZ | tr -d '\001'
echo
ls -l MANUAL.TXT MANUAL.HLZ MANUAL.HLP
cmp MANUAL.TXT MANUAL.HLP && echo "MANUAL.HLP is identical to MANUAL.TXT"
echo
echo "\$ tome list MANUAL.HLZ"
../cli/tome list MANUAL.HLZ
