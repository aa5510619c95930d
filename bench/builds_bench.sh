#!/usr/bin/env bash
# Two builds side by side: TOMEPK, TOMEUN and tome show '#N' of each, run in
# turn (A, B, A, B, ...) on a text of about 14 MB (the corpus texts joined ten
# times), so that a loaded machine slows both alike; prints the median wall
# time of each and the ratio B / A.
#
#   bench/builds_bench.sh BUILD_A BUILD_B [CORPUS_DIR]     (RUNS=N, default 9)
set -euo pipefail
a=$(cd "${1:?usage: builds_bench.sh BUILD_A BUILD_B [CORPUS_DIR]}" && pwd)
b=$(cd "${2:?usage: builds_bench.sh BUILD_A BUILD_B [CORPUS_DIR]}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
corpus=${3:-$here/../../shared/corpus}
runs=${RUNS:-9}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
for _ in $(seq 10); do cat "$corpus"/*.txt; done >BIG.TXT
"$a/indexer/TOMEPK" BIG.TXT >/dev/null
middle=$(( $("$a/cli/tome" list --names BIG.HLZ | wc -l) / 2 ))

# Milliseconds of one run of a command.
time_ms() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    echo $(( (end - start) / 1000000 ))
}
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

printf '%-22s %8s %8s %7s\n' "run (median of $runs)" "A ms" "B ms" "B / A"
for job in pack unpack show; do
    : >"$work/a.times"
    : >"$work/b.times"
    for _ in $(seq "$runs"); do
        for side in a b; do
            build=${!side}
            case $job in
                pack) t=$(time_ms "$build/indexer/TOMEPK" BIG.TXT) ;;
                unpack) t=$(time_ms "$build/expander/TOMEUN" BIG.HLZ OUT.TXT) ;;
                show) t=$(time_ms "$build/cli/tome" show --no-pager BIG.HLZ "#$middle") ;;
            esac
            echo "$t" >>"$work/$side.times"
        done
    done
    ma=$(median <"$work/a.times")
    mb=$(median <"$work/b.times")
    printf '%-22s %8s %8s %7s\n' "$job" "$ma" "$mb" "$(awk -v a="$ma" -v b="$mb" 'BEGIN {printf "%.2f", a ? b / a : 0}')"
done
