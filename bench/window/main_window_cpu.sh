#!/bin/sh
# Runs vk_bench_main_window_cpu on a private Xvfb display.
#   bench/window/main_window_cpu.sh [build dir] [seconds]
set -eu
build=${1:-build/default}
seconds=${2:-10}
display=:$(( 90 + $$ % 100 ))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
    DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
done
DISPLAY=$display "$build/bench/window/vk_bench_main_window_cpu" "$seconds"
