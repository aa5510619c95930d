#!/usr/bin/env bash
# Search benchmark: `tome search` through a text of about 135 MB (the corpus
# texts joined a hundred times, packed with `tome pack -b 15`) next to
# `zstdcat FILE.zst | grep -c` on a zstd -19 file of the same text and next
# to TOMEUN's whole expansion, for a word that is not there, a rare one and a
# common one, with the ratios of the times measured side by side; then the
# same search with many fixed strings (-f) against grep -F -f on the plain
# text, and a pattern past PCRE2's backtracking limit.
#
#   bench/search_bench.sh BUILD_DIR [CORPUS_DIR]
#
# Needs hyperfine, zstd and grep. TOME_THREADS is passed on when set. The
# times include a shell's start (each command runs in one, to write into a
# file), the same for every row.
# REPEAT (default 100) sets how many times the corpus is joined.
set -euo pipefail

build=${1:?usage: search_bench.sh BUILD_DIR [CORPUS_DIR]}
build=$(cd "$build" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
corpus=${2:-$here/../../shared/corpus}
tome=$build/cli/tome
tomeun=$build/expander/TOMEUN
runs=${RUNS:-7}
repeat=${REPEAT:-100}

for program in "$tome" "$tomeun"; do
    [[ -x $program ]] || { echo "missing $program (build first)" >&2; exit 1; }
done
for tool in hyperfine zstd grep; do
    command -v $tool >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
compgen -G "$corpus/*.txt" >/dev/null || { echo "no .txt files in $corpus" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

for _ in $(seq "$repeat"); do cat "$corpus"/*.txt; done >big.txt
"$tome" pack -q -b 15 big.txt -o big.HLZ
zstd -q -19 -T0 big.txt -o big.txt.zst
# Words of the text, and as many that are not in it, for -f.
tr -cs 'A-Za-z0-9_' '\n' <big.txt | sort -u | head -n 10000 >words
seq 10000 | sed 's/^/zq/' >>words

# Median wall-clock seconds of each command, measured in one hyperfine run
# so that the rows see the same machine. Every command writes into a file:
# GNU grep stops at the first match when its output is /dev/null, which is
# where hyperfine sends it.
medians() {
    hyperfine --style none --warmup 1 --runs "$runs" --ignore-failure --export-csv timing.csv "$@" \
        >/dev/null 2>&1
    awk -F, 'NR > 1 { print $4 }' timing.csv
}

echo "Machine: $(nproc) hardware threads; TOME_THREADS=${TOME_THREADS:-unset (all threads)}"
echo "Load average before the runs: $(cut -d' ' -f1-3 /proc/loadavg) (other work on the machine slows every row)"
echo "Text: $(stat -c %s big.txt) bytes (corpus x $repeat), $(stat -c %s big.HLZ) packed (-b 15); median of $runs runs"
echo
printf "%-34s %9s %9s %9s %9s %9s\n" "search" "tome" "zstd|grep" "TOMEUN" "tome/zg" "tome/UN"
for word in zqnowhere Concept the; do
    mapfile -t times < <(medians "'$tome' search $word big.HLZ >result" \
        "zstdcat big.txt.zst | grep -c $word >result" \
        "'$tomeun' big.HLZ out.txt >result")
    awk -v w="tome search $word" -v t="${times[0]}" -v z="${times[1]}" -v u="${times[2]}" 'BEGIN {
        printf "%-34s %8.3fs %8.3fs %8.3fs %8.2fx %8.2fx\n", w, t, z, u, t / z, t / u
    }'
done
mapfile -t times < <(medians "'$tome' search -c the big.HLZ >result" "zstdcat big.txt.zst | grep -c the >result")
awk -v t="${times[0]}" -v z="${times[1]}" 'BEGIN {
    printf "%-34s %8.3fs %8.3fs %9s %8.2fx\n", "tome search -c the", t, z, "", t / z
}'

# What the matching itself costs: the search of an absent word against
# `tome test`, which expands every block the same way and matches nothing.
mapfile -t times < <(medians "'$tome' search zqnowhere big.HLZ >result" "'$tome' test big.HLZ >result")
awk -v s="${times[0]}" -v t="${times[1]}" 'BEGIN {
    printf "%-34s %8.3fs   tome test %.3fs   %.2fx\n", "tome search zqnowhere", s, t, s / t
}'

echo
echo "Many strings and hard patterns (tome on big.HLZ, grep on big.txt):"
mapfile -t times < <(medians "'$tome' search -c -f words big.HLZ >result" "grep -a -c -F -f words big.txt >result" \
    "'$tome' search -c -E '^([a-z]+ ?)*\$' big.HLZ >result" "grep -a -c -E '^([a-z]+ ?)*\$' big.txt >result")
awk -v a="${times[0]}" -v b="${times[1]}" -v c="${times[2]}" -v d="${times[3]}" 'BEGIN {
    printf "  -f with 20,000 words:       tome %.3fs  grep -F %.3fs  (%.2fx)\n", a, b, a / b
    printf "  -E ^([a-z]+ ?)*$:           tome %.3fs  grep -E %.3fs  (%.2fx)\n", c, d, c / d
}'
echo "Load average after the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
