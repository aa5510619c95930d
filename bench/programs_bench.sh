#!/usr/bin/env bash
# Whole-program benchmark: TOMEPK and TOMEUN on a text of about 10 MB (the
# corpus texts joined, ten times over) next to gzip -9, gzip -6 and gzip -d on
# the same file, with the ratios of the times; TOMEPK and gzip -9 on one
# core; `tome show` of a middle chapter against a whole expansion (the
# library's own figure, without a process, is bench/chapter_bench's); then the
# peak resident memory of both programs on a 1 MB, the 10 MB and a 100 MB
# text.
#
#   bench/programs_bench.sh BUILD_DIR [CORPUS_DIR]
#
# Needs hyperfine (else it falls back to timing a few runs itself), gzip and
# GNU time (/usr/bin/time, Debian package "time"). TOME_THREADS is passed on
# to the programs when set; by default they use every hardware thread.
set -euo pipefail

build=${1:?usage: programs_bench.sh BUILD_DIR [CORPUS_DIR]}
build=$(cd "$build" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
corpus=${2:-$here/../../shared/corpus}
tomepk=$build/indexer/TOMEPK
tomeun=$build/expander/TOMEUN
tome=$build/cli/tome
runs=${RUNS:-5}

for program in "$tomepk" "$tomeun"; do
    [[ -x $program ]] || { echo "missing $program (build first)" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "missing /usr/bin/time: apt-get install time" >&2; exit 1; }
compgen -G "$corpus/*.txt" >/dev/null || { echo "no .txt files in $corpus" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

for _ in $(seq 10); do cat "$corpus"/*.txt; done >big.txt
head -c 1000000 big.txt >small.txt
"$tomepk" big.txt >/dev/null
gzip -9 -c big.txt >big.gz

# Median wall-clock seconds of a shell command, over $runs runs after one
# warm-up run.
median_seconds() {
    local command=$1
    if command -v hyperfine >/dev/null; then
        hyperfine --style none --warmup 1 --runs "$runs" --export-csv timing.csv "$command" >/dev/null 2>&1
        awk -F, 'NR == 2 { print $4 }' timing.csv
    else
        bash -c "$command"
        local times=()
        for _ in $(seq "$runs"); do
            local start end
            start=$(date +%s.%N)
            bash -c "$command"
            end=$(date +%s.%N)
            times+=("$(echo "$end - $start" | bc -l)")
        done
        printf '%s\n' "${times[@]}" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
    fi
}

echo "Machine: $(nproc) hardware threads; TOME_THREADS=${TOME_THREADS:-unset (all threads)}"
echo "Load average before the runs: $(cut -d' ' -f1-3 /proc/loadavg) (other work on the machine slows every row)"
echo "Text: $(stat -c %s big.txt) bytes (corpus x 10); median of $runs runs"
echo

pack=$(median_seconds "'$tomepk' big.txt >/dev/null")
pack1=$(median_seconds "TOME_THREADS=1 '$tomepk' big.txt >/dev/null")
gzip9=$(median_seconds "gzip -9 -c big.txt >big9.gz")
gzip6=$(median_seconds "gzip -6 -c big.txt >big6.gz")
unpack=$(median_seconds "'$tomeun' big.HLZ big.out >/dev/null")
gunzip=$(median_seconds "gzip -d -c big.gz >big.gunzip")
cmp -s big.gunzip big.txt || { echo "gzip -d did not give back the text" >&2; exit 1; }

size_of() { stat -c %s "$1"; }
row() {  # name seconds bytes-out reference-name reference-seconds
    awk -v n="$1" -v s="$2" -v o="$3" -v total="$(size_of big.txt)" -v rn="$4" -v rs="$5" 'BEGIN {
        line = sprintf("%-16s %8.3f s %8.1f MB/s %10d bytes", n, s, total / s / 1e6, o)
        if (rn != "") line = line sprintf("   %.2fx the time of %s", s / rs, rn)
        print line
    }'
}
row "TOMEPK" "$pack" "$(size_of big.HLZ)" "" ""
row "gzip -9" "$gzip9" "$(size_of big9.gz)" "TOMEPK" "$pack"
row "gzip -6" "$gzip6" "$(size_of big6.gz)" "TOMEPK" "$pack"
row "TOMEPK 1 thread" "$pack1" "$(size_of big.HLZ)" "gzip -9" "$gzip9"
row "TOMEUN" "$unpack" "$(size_of big.out)" "gzip -d" "$gunzip"
row "gzip -d" "$gunzip" "$(size_of big.gunzip)" "TOMEUN" "$unpack"
echo
awk -v p="$pack" -v g6="$gzip6" -v u="$unpack" -v gd="$gunzip" 'BEGIN {
    printf "TOMEPK is %.2fx as fast as gzip -6, %s\n", g6 / p, (p < g6 ? "faster" : "slower")
    printf "TOMEUN is %.2fx as fast as gzip -d, %s\n", gd / u, (u < gd ? "faster" : "slower")
}'

# One chapter against the whole file: `tome show` of the middle chapter by
# number (its two index records and its blocks) against TOMEUN's whole
# expansion, `tome list` (the whole index); `tome --version` is what
# starting the program alone costs. These run without a shell in between
# (hyperfine -N, output to /dev/null): a shell's start would be most of them.
median_direct() {
    if command -v hyperfine >/dev/null; then
        hyperfine --style none -N --warmup 3 --runs "$((runs * 4))" --export-csv timing.csv "$1" >/dev/null 2>&1
        awk -F, 'NR == 2 { print $4 }' timing.csv
    else
        median_seconds "$1 >/dev/null"
    fi
}
if [[ -x $tome ]]; then
    middle=$(( $("$tome" list --json big.HLZ | grep -o '"number":' | wc -l) / 2 ))
    start=$(median_direct "'$tome' --version")
    show=$(median_direct "'$tome' show big.HLZ '#$middle'")
    list=$(median_direct "'$tome' list big.HLZ")
    echo
    awk -v s="$show" -v l="$list" -v v="$start" -v u="$unpack" -v m="$middle" 'BEGIN {
        printf "tome --version:              %.4f s (starting the program)\n", v
        printf "tome show #%d:             %.4f s, 1/%.0f of TOMEUN'"'"'s whole expansion; less the start: 1/%.0f\n", m, s, u / s, u / (s - v)
        printf "tome list:                   %.4f s (the whole index)\n", l
    }'
fi

# The same chapter inside one process, through the library: no start-up,
# only the blocks (bench/chapter_bench).
if [[ -x $build/bench/chapter_bench ]]; then
    echo
    echo "In one process (chapter_bench):"
    "$build/bench/chapter_bench" | sed 's/^/  /'
fi

# Peak resident memory (GNU time's maximum resident set size, in KB).
peak_kb() { /usr/bin/time -f %M -o rss.txt "$@" >/dev/null && cat rss.txt; }
echo
echo "Peak resident memory (KB):"
"$tomepk" small.txt >/dev/null
for _ in $(seq 10); do cat big.txt; done >huge.txt
"$tomepk" huge.txt >/dev/null
for text in small big huge; do
    printf "  %-6s %9d bytes: TOMEPK %7d   TOMEUN %7d\n" "$text" "$(size_of $text.txt)" \
        "$(peak_kb "$tomepk" $text.txt)" "$(peak_kb "$tomeun" $text.HLZ $text.out)"
done
echo "Load average after the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
