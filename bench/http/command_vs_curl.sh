#!/usr/bin/env bash
# 1,000 small GETs against nginx on loopback: through the command manager (ten at
# a time) against curl fetching the same URLs in one process with ten in parallel.
# Reports wall and CPU time of each and their ratios, and the instructions each
# spends per request (callgrind, the start-up subtracted: a count that load on the
# machine does not move).
# Usage: bench/http/command_vs_curl.sh [build dir] [count]
set -euo pipefail
[[ -n ${VK_LOOPBACK_ONLY:-} ]] || exec "$(dirname "$0")/../../scripts/loopback.sh" "$0" "$@"  # loopback only
cd "$(dirname "$0")/../.."
build=${1:-build/default}
count=${2:-1000}
dir=$(mktemp -d)
trap 'kill $(cat "$dir/nginx.pid" 2>/dev/null) 2>/dev/null || true; rm -rf "$dir"' EXIT
source bench/lib/nginx.sh
mkdir -p "$dir/www"
for ((i = 0; i < count; i++)); do printf 'file %d of the benchmark\n' "$i" >"$dir/www/f$i.txt"; done
port=$(bench_free_port)
bench_nginx "$dir" "127.0.0.1:$port"
base="http://127.0.0.1:$port"
curl_config() { # the first N of the URLs
  for ((i = 0; i < $1; i++)); do printf 'url = "%s/f%d.txt"\noutput = "/dev/null"\n' "$base" "$i"; done
}
curl_config "$count" >"$dir/curl.cfg"
few=$((count / 10))
curl_config "$few" >"$dir/curl-few.cfg"

measure() { # prints "wall user sys" of one run of the command; fails when the command fails
  local out
  out=$( { TIMEFORMAT='%R %U %S'; time "$@" >/dev/null 2>&1; } 2>&1 ) || { echo "failed: $*" >&2; exit 1; }
  echo "$out"
}
runs=5
declare -a cw cc kw kc
for ((r = 0; r < runs; r++)); do
  read -r w u s < <(measure "$build/bench/http/http_get_many" "$base" "$count")
  cw+=("$w"); cc+=("$(echo "$u + $s" | bc)")
  read -r w u s < <(measure curl -s --fail --parallel --parallel-max 10 -K "$dir/curl.cfg")
  kw+=("$w"); kc+=("$(echo "$u + $s" | bc)")
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
mcw=$(median "${cw[@]}"); mcc=$(median "${cc[@]}"); mkw=$(median "${kw[@]}"); mkc=$(median "${kc[@]}")
echo "$count GETs, median of $runs runs"
echo "command manager: wall ${mcw}s cpu ${mcc}s"
echo "curl --parallel: wall ${mkw}s cpu ${mkc}s"
echo "ratio (command manager / curl): wall $(echo "scale=2; $mcw / $mkw" | bc), cpu $(echo "scale=2; $mcc / $mkc" | bc)"

instructions() { # what callgrind counts for one run of the command
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null | sed -n 's/.*Collected : \([0-9]*\)/\1/p'
}
per_request() { # instructions of the last (count - few) requests, each
  echo $((($1 - $2) / (count - few)))
}
if command -v valgrind >/dev/null && ((few > 0)); then
  ci=$(per_request "$(instructions "$build/bench/http/http_get_many" "$base" "$count")" \
    "$(instructions "$build/bench/http/http_get_many" "$base" "$few")")
  ki=$(per_request "$(instructions curl -s --fail --parallel --parallel-max 10 -K "$dir/curl.cfg")" \
    "$(instructions curl -s --fail --parallel --parallel-max 10 -K "$dir/curl-few.cfg")")
  echo "instructions per request (callgrind): command manager $ci, curl --parallel $ki, ratio $(echo "scale=2; $ci / $ki" | bc)"
fi
