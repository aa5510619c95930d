#!/usr/bin/env bash
# Installs the library into a scratch prefix and builds the example program
# against it from outside the source tree, once through find_package(tome)
# and once through pkg-config; both must print a chapter of the sample.
# Usage: tools/check-install.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
cp sample/MANUAL.TXT "$scratch/"
(cd "$scratch" && "$OLDPWD/$build/indexer/TOMEPK" MANUAL.TXT >/dev/null)

# A consumer project through the CMake package.
cp -r examples "$scratch/consumer"
cmake -S "$scratch/consumer" -B "$scratch/consumer-build" -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null
cmake --build "$scratch/consumer-build" >/dev/null
"$scratch/consumer-build/print_chapter" "$scratch/MANUAL.HLZ" '#1' > "$scratch/by-cmake.txt"

# The same program through pkg-config.
export PKG_CONFIG_PATH="$scratch/prefix/lib/pkgconfig:$scratch/prefix/lib64/pkgconfig"
# shellcheck disable=SC2046
g++ -std=c++20 -o "$scratch/print_chapter_pc" examples/print_chapter.cpp $(pkg-config --cflags --libs tome)
"$scratch/print_chapter_pc" "$scratch/MANUAL.HLZ" '#1' > "$scratch/by-pkg-config.txt"

cmp "$scratch/by-cmake.txt" "$scratch/by-pkg-config.txt"
[ -s "$scratch/by-cmake.txt" ] || { echo "check-install: the example printed nothing" >&2; exit 1; }
head -n 3 "$scratch/by-cmake.txt"
echo "check-install: the installed library builds and runs through find_package and pkg-config"
