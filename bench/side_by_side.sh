#!/usr/bin/env bash
# Times shell commands side by side: every round runs each command once, in
# turn, so that the load of a shared machine falls on all of them alike; it
# prints each command's median wall-clock time over the rounds and its ratio
# to the first command's.
#
#   bench/side_by_side.sh ROUNDS 'command 1' 'command 2' ...
#
# The commands run through bash with standard output to /dev/null. One
# warm-up run of each comes first.
set -euo pipefail

rounds=${1:?usage: side_by_side.sh ROUNDS COMMAND...}
shift
[[ $# -ge 1 ]] || { echo "no command" >&2; exit 1; }
commands=("$@")

now() { date +%s.%N; }
declare -a times
for c in "${!commands[@]}"; do
    bash -c "${commands[$c]}" >/dev/null 2>&1 || { echo "fails: ${commands[$c]}" >&2; exit 1; }
    times[$c]=""
done
for _ in $(seq "$rounds"); do
    for c in "${!commands[@]}"; do
        start=$(now)
        bash -c "${commands[$c]}" >/dev/null 2>&1
        end=$(now)
        times[$c]+="$(echo "$end - $start" | bc -l) "
    done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
echo "Load average before: $(cut -d' ' -f1-3 /proc/loadavg); $rounds alternating rounds, medians"
first=""
for c in "${!commands[@]}"; do
    m=$(echo "${times[$c]}" | median)
    [[ -n $first ]] || first=$m
    awk -v m="$m" -v f="$first" -v n="${commands[$c]}" 'BEGIN { printf "%9.4f s  %6.3fx   %s\n", m, m / f, n }'
done
