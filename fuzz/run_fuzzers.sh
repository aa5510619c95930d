#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build at once, each for the given
# number of seconds, starting from its seed corpus in fuzz/corpus/<target>/
# (read only: new inputs go to a working folder beside the logs). Fails when
# any target reports a crash, a leak, a timeout or a failed check.
#
# Usage: run_fuzzers.sh BUILD-DIR SECONDS [LOG-DIR]
set -uo pipefail
build=$1
seconds=$2
logs=${3:-$(mktemp -d /tmp/tome-fuzz-logs.XXXXXX)}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$logs"

# Larger inputs where the target needs them: a whole block for the round
# trip, several 978-byte buffers for the line reader, a few blocks for the
# container.
options_for() {
    case $1 in
        decode_block) echo "-max_len=8192" ;;
        codec_round_trip) echo "-max_len=15360" ;;
        index_text) echo "-max_len=8192" ;;
        expand_container) echo "-max_len=16384" ;;
        *) echo "" ;;
    esac
}

targets=()
pids=()
for program in "$build"/fuzz/fuzz_*; do
    [ -x "$program" ] || continue
    name=${program##*/fuzz_}
    mkdir -p "$logs/$name/work" "$logs/$name/artifacts"
    # shellcheck disable=SC2046
    "$program" "$logs/$name/work" "$here/corpus/$name" $(options_for "$name") \
        -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -print_final_stats=1 \
        -artifact_prefix="$logs/$name/artifacts/" >"$logs/$name/fuzz.log" 2>&1 &
    targets+=("$name")
    pids+=($!)
done
if [ ${#targets[@]} -eq 0 ]; then
    echo "no fuzz targets in $build/fuzz" >&2
    exit 1
fi

passed=0
failed=0
for i in "${!targets[@]}"; do
    name=${targets[$i]}
    log="$logs/$name/fuzz.log"
    if wait "${pids[$i]}"; then
        passed=$((passed + 1))
        status=ok
    else
        failed=$((failed + 1))
        status=FAILED
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1)
    echo "fuzz $name: $status, ${runs:-?} runs, ${rate:-?} exec/s, ${cov:-no coverage line}"
    if [ "$status" = FAILED ]; then
        tail -n 40 "$log"
        ls -l "$logs/$name/artifacts"
    fi
done
echo "logs in $logs"
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
