#!/usr/bin/env bash
# vkinstaller.exe under Wine on an Xvfb server of its own: from the start of the
# Wine command to the first painted frame of its main window on the screen (the
# window's capture showing the skin, polled with xwd; mapped is also said). Two
# cases, several rounds each: the first run in a new prefix (made beforehand, its
# wineserver ended, so Wine starts cold) and a warm prefix (run before). The
# installer finds settings beside it that point every address at the Linux
# vk_publisher on loopback, as the window tests do; all runs are in a network
# namespace with only loopback.
# Usage: bench/toolkit/installer_window_exe.sh [windows build dir] [rounds] [linux build dir]
set -euo pipefail
[[ -n ${VK_LOOPBACK_ONLY:-} ]] || exec "$(dirname "$0")/../../scripts/loopback.sh" "$0" "$@"  # loopback only
cd "$(dirname "$0")/../.."
build=${1:-build/windows}
rounds=${2:-5}
linux=${3:-build/default}
installer=$build/vkinstaller.exe
publisher=$linux/tools/vk_publisher
[[ -f $installer ]] || { echo "no $installer: build the windows preset's vkinstaller first" >&2; exit 1; }
[[ -x $publisher ]] || { echo "no $publisher: build the default preset's vk_publisher first" >&2; exit 1; }
name=$(sed -n 's/^VK_BUILD_GAME_NAME:STRING=//p' "$build/CMakeCache.txt")
channel=$(sed -n 's/^VK_BUILD_CHANNEL:STRING=//p' "$build/CMakeCache.txt")
source bench/lib/wine.sh

work=$(mktemp -d)
pids=()
prefixes=()
cleanup() {
  stop_wine "${prefixes[@]}"
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
start_xvfb "$work/xvfb.log"
pids+=("$xvfb_pid")
mkdir -p "$work/setup" "$work/publisher"
cp "$installer" "$work/setup/vkinstaller.exe"
publisher_args=(--state "$work/publisher" --settings-out "$work/setup/vkradodezudad.ini")
[[ $channel == intl ]] && publisher_args+=(--international)
"$publisher" "${publisher_args[@]}" >"$work/publisher.out" 2>"$work/publisher.err" &
pids+=($!)
for _ in $(seq 300); do grep -q '^ready ' "$work/publisher.out" && break; sleep 0.1; done
grep -q '^ready ' "$work/publisher.out" || { echo "vk_publisher did not get ready" >&2; exit 1; }

# One timed start in the current prefix ("none" when no window painted within
# 30 s, with Wine's reason where it gave one); the installer and its Wine are
# ended after.
start_once() {
  local line
  if ! line=$(python3 bench/lib/first_paint.py "^$name\$" 30 \
    bash -c 'exec scripts/wine.sh "$0" 2>"$1"' "$work/setup/vkinstaller.exe" "$work/wine.err"); then
    line="none $(grep -q 'The explorer process failed to start' "$work/wine.err" &&
      echo "(Wine: the explorer process failed to start)")"
  fi
  stop_wine "$WINEPREFIX"
  "$(wineserver_path)" -w
  echo "$line"
}
new_prefix() { # a prefix made with the display, its Wine ended: the next start is Wine's first
  prefixes+=("$work/prefix$1")
  bench_wine_prefix "$work/prefix$1"
  "$(wineserver_path)" -w
}
declare -A mapped painted missed=([new]=0 [warm]=0)
for ((r = 1; r <= rounds; r++)); do
  new_prefix "$r"
  for case in new warm; do  # warm: a second start in that prefix
    line=$(start_once)
    if [[ $line == none* ]]; then
      missed[$case]=$((missed[$case] + 1))
      echo "round $r, $case prefix: no painted window within 30 s ${line#none }"
      continue
    fi
    read -r _ m _ p _ _ <<<"$line"
    mapped[$case]+="$m "; painted[$case]+="$p "
    echo "round $r, $case prefix: mapped $m ms, painted $p ms"
  done
done
summary() { # median and range of the numbers given
  printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {printf "median %d (%d-%d)", a[int((NR+1)/2)], a[1], a[NR]}'
}
echo "vkinstaller.exe under $(scripts/wine.sh --version 2>/dev/null) on Xvfb, $rounds rounds, ms from the start of the Wine command"
for case in new warm; do
  # Wine's desktop process sometimes fails to reach the X server at a session's start:
  # such a start shows nothing, is counted here and left out of the figures.
  echo "$case prefix: starts without a window within 30 s: ${missed[$case]} of $rounds"
  # shellcheck disable=SC2086
  echo "$case prefix: window mapped (ms): $(summary ${mapped[$case]})"
  # shellcheck disable=SC2086
  echo "$case prefix: first painted frame (ms): $(summary ${painted[$case]})"
done
