#!/usr/bin/env bash
# Load benchmark of `tome serve`, on loopback only: the corpus joined 100
# times (about 135 MB of text) packed with -b 15, served, then
#   1. one chapter page against a whole expansion (`tome unpack -c`), each
#      the median of a few runs, and their ratio;
#   2. wrk with 64 connections for a bounded time, each request a chapter
#      chosen at random: requests per second, median and 99th percentile
#      latency;
#   3. 100,000 chapter requests from ab (64 at a time), in ten rounds of
#      10,000 on ten chapters, with the server's resident memory after each
#      round (it must stay flat) and its peak at the end.
# Prints tables; it is not a test.
#
#   bench/serve_bench.sh BUILD_DIR [WORK_DIR] [CORPUS_DIR]
#
# Needs wrk and ab (Debian packages wrk, apache2-utils) and curl.
set -euo pipefail

build=${1:?usage: serve_bench.sh BUILD_DIR [WORK_DIR] [CORPUS_DIR]}
build=$(cd "$build" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=${2:-/tmp/tome-serve-bench}
corpus=${3:-$here/../../shared/corpus}
tome=$build/cli/tome
seconds=${SECONDS_OF_LOAD:-20}
for tool in wrk ab curl; do
    command -v $tool >/dev/null || { echo "missing $tool (apt-get install wrk apache2-utils curl)" >&2; exit 1; }
done
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
mkdir -p "$work"
file=$work/CORPUS.HLZ
if [[ ! -f $file ]]; then
    for _ in $(seq 100); do cat "$corpus"/*.txt; done > "$work/CORPUS.TXT"
    "$tome" pack -q -b 15 "$work/CORPUS.TXT"
    rm "$work/CORPUS.TXT"
fi
chapters=$("$tome" info --json "$file" | sed -n 's/.*"chapters": \([0-9]*\).*/\1/p' | head -1)
echo "file: $file, $(stat -c %s "$file") bytes, $chapters chapters"

"$tome" serve --port 0 "$file" > "$work/serve.out" 2> "$work/serve.err" &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 600); do grep -q http "$work/serve.out" 2>/dev/null && break; sleep 0.1; done
base=$(sed -n 's|.*\(http://[^ ]*\)/ .*|\1|p' "$work/serve.out")
url=$base/f/CORPUS.HLZ
curl -s -o /dev/null "$url/1"  # the index, read once

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
page=$(for n in $(seq 1 300 6000); do curl -s -o /dev/null -w '%{time_total}\n' "$url/$((n * chapters / 6001 + 1))"; done | median)
expand=$(for _ in 1 2 3; do /usr/bin/env TIMEFORMAT=%R bash -c "time '$tome' unpack -c '$file' > /dev/null" 2>&1; done | median)
echo
echo "| what | seconds |"
echo "|---|---|"
echo "| one chapter page (median of 20, over HTTP) | $page |"
echo "| whole expansion, tome unpack -c (median of 3) | $expand |"
awk -v p="$page" -v e="$expand" 'BEGIN { printf "| ratio expansion / page | %.0f |\n", e / p }'

cat > "$work/random.lua" <<LUA
math.randomseed(7)
request = function()
  return wrk.format("GET", "/f/CORPUS.HLZ/" .. math.random(1, $chapters))
end
LUA
echo
echo "wrk, 64 connections, $seconds s, random chapters:"
wrk -t 4 -c 64 -d "${seconds}s" --latency -s "$work/random.lua" "$base" | grep -E 'Requests/sec|50%|99%|requests in|Non-2xx|Socket errors'

rss() { awk '/VmRSS/ { print $2 }' /proc/$server/status; }
echo
echo "| requests so far (ab, 64 at a time) | server resident KB |"
echo "|---|---|"
echo "| 0 | $(rss) |"
for round in $(seq 10); do
    ab -q -n 10000 -c 64 "$url/$((round * chapters / 11))" > "$work/ab.out" 2>&1
    failed=$(awk '/Failed requests/ { print $3 }' "$work/ab.out")
    echo "| $((round * 10000)) | $(rss) |$( [[ $failed != 0 ]] && echo " $failed failed |")"
done
echo
echo "peak resident memory of the server: $(awk '/VmHWM/ { print $2 }' /proc/$server/status) KB"
kill -TERM $server
wait $server && echo "the server stopped on SIGTERM with exit code 0"
trap - EXIT
