#!/usr/bin/env bash
# Scaling benchmark of the programs on texts made from the corpus: 1 MB,
# 13.5 MB (the corpus ten times), 135 MB (a hundred times) and, with
# LARGE=1, about 948 MB (seven hundred times, packed with /15 since 6000-byte
# blocks hold at most 393 MB). Every table times its commands side by side
# in alternating rounds (bench/side_by_side.sh) and gives medians and ratios:
#   - TOMEPK on 1, 2 and all threads, and pigz -9 on all cores, and the
#     time of TOMEPK's indexing phase (bench/phase_time.py);
#   - tome search of a word and tome test against TOMEUN and against
#     zstdcat | grep -c on a zstd -19 file of the same text;
#   - TOMEUN against gzip -d on the small texts;
#   - tome pack without -b of a 500 MB text, unpacked and compared;
#   - the peak resident memory of TOMEPK and TOMEUN from 1 MB to 135 MB.
# With BASE=DIR (a folder holding TOMEPK, TOMEUN and tome of an older
# build), the older programs run in the same rounds.
#
#   bench/scale_bench.sh BUILD_DIR [CORPUS_DIR] [WORK_DIR]
#
# Needs pigz, zstd, gzip, bc, python3 and GNU time (Debian: pigz zstd gzip bc
# python3 time).
set -euo pipefail

build=$(cd "${1:?usage: scale_bench.sh BUILD_DIR [CORPUS_DIR] [WORK_DIR]}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
corpus=${2:-$here/../../shared/corpus}
work=${3:-}
rounds=${ROUNDS:-11}
word=${WORD:-obsolescent}
tomepk=$build/indexer/TOMEPK
tomeun=$build/expander/TOMEUN
tome=$build/cli/tome
side="$here/side_by_side.sh"
for tool in pigz zstd gzip bc /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
if [[ -z $work ]]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
cd "$work"

echo "Machine: $(nproc) hardware threads; load average $(cut -d' ' -f1-3 /proc/loadavg)"
[[ -s one.txt ]] || cat "$corpus"/*.txt >one.txt
[[ -s t13.txt ]] || for _ in $(seq 10); do cat one.txt; done >t13.txt
[[ -s t135.txt ]] || for _ in $(seq 10); do cat t13.txt; done >t135.txt
[[ -s t1.txt ]] || head -c 1000000 t13.txt >t1.txt
for t in t1 t13 t135; do
    cp "$t.txt" "${t^^}.TXT"
    "$tomepk" "${t^^}.TXT" >/dev/null
    [[ -s $t.gz ]] || gzip -9 -c "$t.txt" >"$t.gz"
done
[[ -s t135.zst ]] || zstd -19 -T0 -q -f t135.txt -o t135.zst

echo
echo "== TOMEPK on 135 MB: threads, and pigz -9 on all cores"
"$side" "$rounds" \
    "TOME_THREADS=1 $tomepk T135.TXT" "TOME_THREADS=2 $tomepk T135.TXT" "$tomepk T135.TXT" \
    "pigz -9 -c t135.txt" ${BASE:+"TOME_THREADS=1 $BASE/TOMEPK T135.TXT"} ${BASE:+"$BASE/TOMEPK T135.TXT"}
# The serial part: the indexing phase (until "Compressing..." shows) of
# three runs on all cores.
for _ in 1 2 3; do python3 "$here/phase_time.py" "$tomepk" T135.TXT; done

echo
echo "== tome search and tome test on 135 MB, against TOMEUN and zstdcat | grep -c"
"$side" "$rounds" \
    "$tomeun T135.HLZ T135.OUT" "$tome search $word T135.HLZ" "$tome test T135.HLZ" \
    "zstdcat t135.zst | grep -c $word" ${BASE:+"$BASE/tome search $word T135.HLZ"} \
    ${BASE:+"$BASE/tome test T135.HLZ"} ${BASE:+"$BASE/TOMEUN T135.HLZ T135.OUT"}

echo
echo "== TOMEUN on 1 MB and 13.5 MB against gzip -d"
"$side" "$((rounds * 3))" \
    "gzip -d -c t1.gz" "$tomeun T1.HLZ T1.OUT" ${BASE:+"$BASE/TOMEUN T1.HLZ T1.OUT"} \
    "$tome unpack -c T1.HLZ" ${BASE:+"$BASE/tome unpack -c T1.HLZ"}
"$side" "$rounds" \
    "gzip -d -c t13.gz" "$tomeun T13.HLZ T13.OUT" ${BASE:+"$BASE/TOMEUN T13.HLZ T13.OUT"}

echo
echo "== peak resident memory (KB)"
for t in T1 T13 T135; do
    pk=$(/usr/bin/time -f %M "$tomepk" "$t.TXT" 2>&1 >/dev/null | tail -1)
    un=$(/usr/bin/time -f %M "$tomeun" "$t.HLZ" "$t.OUT" 2>&1 >/dev/null | tail -1)
    se=$(/usr/bin/time -f %M "$tome" search "$word" "$t.HLZ" 2>&1 >/dev/null | tail -1)
    te=$(/usr/bin/time -f %M "$tome" test "$t.HLZ" 2>&1 >/dev/null | tail -1)
    printf "%-5s TOMEPK %7s  TOMEUN %7s  tome search %7s  tome test %7s\n" "$t" "$pk" "$un" "$se" "$te"
done

echo
echo "== tome pack without -b of a text of about 500 MB"
# Lines of at most 200 characters, no NUL, ^Z or carriage return: a text
# that comes back byte for byte (unpack --lf), ending with a line end.
if [[ ! -s t500.txt ]]; then
    for _ in $(seq 4); do cat t135.txt; done >t540.tmp
    head -c 500000000 t540.tmp | tr -d '\000\032\f\r' | fold -w 200 >t500.txt
    echo >>t500.txt
    rm -f t540.tmp
fi
/usr/bin/time -f "pack: %e s" "$tome" pack -f t500.txt -o t500.HLZ
/usr/bin/time -f "unpack: %e s" "$tome" unpack --lf -f t500.HLZ -o t500.out
"$tome" info t500.HLZ | head -2
cmp -s t500.out t500.txt && echo "unpacked to the same bytes" || echo "DIFFERENT BYTES"
rm -f t500.out t500.HLZ

if [[ ${LARGE:-0} == 1 ]]; then
    echo
    echo "== TOMEPK /15 on 948 MB, and pigz -9"
    [[ -s t948.txt ]] || for _ in $(seq 7); do cat t135.txt; done >t948.txt
    cp t948.txt T948.TXT
    "$side" 3 "$tomepk T948.TXT /15" "pigz -9 -c t948.txt" ${BASE:+"$BASE/TOMEPK T948.TXT /15"}
    rm -f T948.TXT T948.HLZ
fi
echo
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
