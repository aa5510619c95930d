#!/usr/bin/env bash
# Builds the programs, packs the bundled sample manual with TOMEPK, unpacks
# it with TOMEUN and checks that the text came back unchanged.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target TOMEPK TOMEUN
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
