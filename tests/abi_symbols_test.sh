#!/usr/bin/env bash
# The ABI of libtome.so.1: every symbol of 1.0 (tests/data/libtome-1.0.symbols)
# is still exported at version node TOME_1, and nothing else is: a call added
# later belongs to a node of its own (TOME_1.1, ...), so that a program built
# on a newer library says so to the loader of an older one.
set -euo pipefail
library=$1
list=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
objdump -T "$library" | awk 'NF >= 2 && $(NF-1) == "TOME_1" && $NF !~ /^TOME_/ { print $NF }' | sort -u > "$scratch/at-1.0"
sort -u "$list" > "$scratch/expected"
missing=$(comm -23 "$scratch/expected" "$scratch/at-1.0")
extra=$(comm -13 "$scratch/expected" "$scratch/at-1.0")
status=0
if [ -n "$missing" ]; then
    echo "symbols of 1.0 no longer exported at TOME_1:" >&2
    echo "$missing" | c++filt >&2
    status=1
fi
if [ -n "$extra" ]; then
    echo "symbols at TOME_1 that 1.0 did not have (give them a new version node in api/libtome.map):" >&2
    echo "$extra" | c++filt >&2
    status=1
fi
[ "$status" = 0 ] && echo "libtome.so.1: the $(wc -l < "$scratch/expected") symbols of 1.0 at TOME_1, no others"
exit "$status"
