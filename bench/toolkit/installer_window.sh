#!/bin/sh
# The installer's own resident memory with a window shown: a second start shows
# the already-running box while the first runs. Both run in network namespaces
# with only loopback, on an Xvfb server of their own.
# Usage: bench/toolkit/installer_window.sh [build dir]
set -eu
[ -n "${VK_LOOPBACK_ONLY:-}" ] || exec "$(dirname "$0")/../../scripts/loopback.sh" "$0" "$@"  # loopback only
build=${1:-build/default}
exe=$(realpath "$build/vkinstaller")
work=$(mktemp -d)
export VK_PREFIX="$work/prefix"
cat > "$work/measure.sh" <<'INNER'
set -eu
# unshare and sh exec in place, so $! is the installer itself.
unshare -rn sh -c 'ip link set lo up; exec "$0"' "$EXE" 2>/dev/null & first=$!
sleep 1
start=$(date +%s%N)
unshare -rn sh -c 'ip link set lo up; exec "$0"' "$EXE" 2>/dev/null & second=$!
until xdotool search --onlyvisible --class tervolaim >/dev/null 2>&1; do sleep 0.005; done
shown=$(date +%s%N)
sleep 0.5
echo "second start to the box on screen: $(( (shown - start) / 1000000 )) ms"
echo "installer with the box shown: $(awk '/VmRSS/ {printf "%.1f MiB", $2 / 1024}' /proc/$second/status)"
echo "first installer, running without a window: $(awk '/VmRSS/ {printf "%.1f MiB", $2 / 1024}' /proc/$first/status)"
kill $second $first
wait 2>/dev/null || true
INNER
EXE="$exe" xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" sh "$work/measure.sh"
rm -rf "$work"
