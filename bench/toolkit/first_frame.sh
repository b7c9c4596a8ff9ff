#!/bin/sh
# Start-up to the first painted frame of the main window, and its resident memory,
# on an Xvfb server of its own. Usage: bench/toolkit/first_frame.sh [build dir] [runs]
set -eu
[ -n "${VK_LOOPBACK_ONLY:-}" ] || exec "$(dirname "$0")/../../scripts/loopback.sh" "$0" "$@"  # loopback only
build=${1:-build/default}
runs=${2:-30}
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" "$build/bench/toolkit/vk_bench_first_frame" "$runs"
