#!/usr/bin/env bash
# The installer's cost while idle: CPU time and wake-ups of the running
# installer over a measuring window (default 10 s), in a throw-away prefix and a
# network namespace of its own. Only its timers should wake it: the 500 ms
# process timer, about 2 a second (the window's bar timer runs only from the
# first install attempt on).
# Usage: bench/thread/idle_cpu.sh [build-dir] [seconds]
set -euo pipefail
[[ -n ${VK_LOOPBACK_ONLY:-} ]] || exec "$(dirname "$0")/../../scripts/loopback.sh" "$0" "$@"  # loopback only
cd "$(dirname "$0")/../.."
build=${1:-build/default}
seconds=${2:-10}
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/bin"
cp "$build/vkinstaller" "$work/bin/"
VK_PREFIX="$work/prefix" unshare -rn sh -c 'ip link set lo up; exec "$0"' "$work/bin/vkinstaller" \
    2>"$work/stderr" &
pid=$!
sleep 1  # start-up is not idle time

# Nanoseconds on a CPU, summed over the threads (finer than the tick-based /proc/pid/stat).
cpu_ns() { cat /proc/"$pid"/task/*/schedstat | awk '{s += $1} END {printf "%d", s}'; }
# Voluntary context switches of every thread: each is one sleep ended by a wake-up.
switches() { cat /proc/"$pid"/task/*/status | awk '/^voluntary_ctxt_switches/ {s += $2} END {print s}'; }
t0=$(cpu_ns); s0=$(switches); start=$(date +%s.%N)
sleep "$seconds"
t1=$(cpu_ns); s1=$(switches); end=$(date +%s.%N)
kill -TERM "$pid"
wait "$pid" && status=0 || status=$?

awk -v t="$((t1 - t0))" -v s="$((s1 - s0))" -v a="$start" -v b="$end" -v st="$status" 'BEGIN {
    wall = b - a
    printf "window %.2f s: CPU %.3f ms (%.4f%%), %d wake-ups (%.2f/s), exit code after SIGTERM %d\n",
        wall, t / 1e6, 100 * t / 1e9 / wall, s, s / wall, st
}'
