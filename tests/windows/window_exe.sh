#!/usr/bin/env bash
# vkinstaller.exe through its window under Wine on Xvfb, clicked with xdotool
# from the Linux side, against the Linux vk_publisher on loopback:
#   install  terms accepted, Install Now, the download, the launcher started
#            with "-i <game id> -d", the installer gone with exit 0;
#   close    Alt+F4 during a slowed download asks (a box shows) and the
#            installer keeps running.
# The places clicked are the layout's (skin/layout/InstallPackages.xml): the
# terms option in the row above the install row, the button in the last 70 px.
# Usage: window_exe.sh install|close INSTALLER_EXE PACKAGE_EXE WINE_RUNNER PUBLISHER CHANNEL GAME_ID WORK_DIR
set -euo pipefail
mode=$1 installer=$2 package=$3 wine=$4 publisher=$5 channel=$6 game_id=$7
work=$(realpath -m "$8")

fail() {
  echo "FAIL ($mode): $*" >&2
  [[ -f $work/installer.out ]] && { echo "---- installer output" >&2; tail -n 30 "$work/installer.out" >&2; }
  [[ -f $work/publisher/access.log ]] && { echo "---- access log" >&2; tail -n 20 "$work/publisher/access.log" >&2; }
  exit 1
}
[[ -x $publisher ]] || fail "no Linux vk_publisher at $publisher: build the default preset first (CI does)"
command -v Xvfb >/dev/null && command -v xdotool >/dev/null || fail "Xvfb and xdotool are needed"
rm -rf "$work"
mkdir -p "$work/setup" "$work/publisher"
cp "$installer" "$work/setup/vkinstaller.exe"
state=$work/publisher

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# An X server of the test's own.
source "$(dirname "$0")/../../scripts/xvfb.sh"
start_xvfb "$work/xvfb.log" 1024x768x24 || fail "no X server"
pids+=("$xvfb_pid")

publisher_args=(--state "$state" --settings-out "$work/setup/vkradodezudad.ini" --package "$package")
[[ $channel == intl ]] && publisher_args+=(--international)
[[ $mode == close ]] && publisher_args+=(--slow 200000)
"$publisher" "${publisher_args[@]}" >"$state/publisher.out" 2>"$state/publisher.err" &
pids+=($!)
for _ in $(seq 300); do grep -q '^ready ' "$state/publisher.out" && break; sleep 0.1; done
grep -q '^ready ' "$state/publisher.out" || fail "vk_publisher did not get ready"

started=$(date +%s.%N)
"$wine" "$work/setup/vkinstaller.exe" >"$work/installer.out" 2>&1 &
installer_pid=$!
pids+=($installer_pid)
window=""
for _ in $(seq 600); do
  window=$(xdotool search --onlyvisible --name '^StoneAndSkyfall$' 2>/dev/null | head -n1 || true)
  [[ -n $window ]] && break
  kill -0 "$installer_pid" 2>/dev/null || fail "the installer ended before its window showed"
  sleep 0.1
done
[[ -n $window ]] || fail "no window"
echo "window shown $(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s after the start"
sleep 1  # the terms row settles once the publisher's list is in

geometry() { xdotool getwindowgeometry --shell "$window" | sed -n "s/^$1=//p"; }
click() {  # x y inside the window
  xdotool mousemove "$(($(geometry X) + $1))" "$(($(geometry Y) + $2))" click 1
  sleep 0.3
}
[[ $(geometry HEIGHT) == 462 ]] || fail "the window is $(geometry WIDTH) x $(geometry HEIGHT)"
click 60 370   # the terms option (the publisher's row or the static one)
click 270 416  # Install Now
for _ in $(seq 100); do
  [[ $(geometry HEIGHT) != 462 ]] && break
  sleep 0.1
done
[[ $(geometry HEIGHT) == $((462 - 66 - 70)) ]] || fail "no progress page (height $(geometry HEIGHT))"

if [[ $mode == install ]]; then
  for _ in $(seq 1200); do
    kill -0 "$installer_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$installer_pid" 2>/dev/null && fail "the installer did not end after the install"
  set +e
  wait "$installer_pid"
  status=$?
  set -e
  ((status == 0)) || fail "the installer exited with $status"
  # The window proposes a folder on the drive it finds best (the scratch drive D: here).
  args=$(find "$work" "${WINEPREFIX:?}/drive_d" "$WINEPREFIX/drive_c" -name launcher_args.txt 2>/dev/null | head -n1)
  [[ -n $args ]] || fail "no launcher was started"
  expected=$(printf -- '-i\n%s\n-d\n' "$game_id")
  [[ $channel == intl || $channel == 0 ]] || expected+=$(printf -- '\n--tgid\n%s' "$channel")
  [[ "$(cat "$args")" == "$expected" ]] || fail "the launcher was started with: $(cat "$args")"
  echo "installed into $(dirname "$args"); launcher started with: $(tr '\n' ' ' <"$args")"
else
  grep -q 'GET /download/' "$state/access.log" 2>/dev/null || sleep 1
  before=$(xdotool search --onlyvisible --name '' 2>/dev/null | sort)
  # Without a window manager on the X server, Alt+F4 is the system's own: the
  # window's default handling turns it into a close, as on a Windows desktop.
  xdotool windowfocus --sync "$window"
  xdotool key --clearmodifiers alt+F4
  box=""
  for _ in $(seq 50); do
    box=$(comm -13 <(echo "$before") <(xdotool search --onlyvisible --name '' 2>/dev/null | sort) | head -n1)
    [[ -n $box ]] && break
    sleep 0.1
  done
  [[ -n $box ]] || fail "Alt+F4 during the download asked nothing"
  size="$(xdotool getwindowgeometry --shell "$box" | sed -n 's/^WIDTH=//p') x $(xdotool getwindowgeometry --shell "$box" | sed -n 's/^HEIGHT=//p')"
  # The message box: 400 x 180 and its drop shadow.
  [[ $size =~ ^4[0-9][0-9]\ x\ (1[89][0-9]|2[0-4][0-9])$ ]] || fail "the window that showed is $size, not the box"
  kill -0 "$installer_pid" 2>/dev/null || fail "the installer ended on Alt+F4 without an answer"
  [[ -z $(find "$work" "${WINEPREFIX:?}/drive_d" "$WINEPREFIX/drive_c" -name launcher_args.txt 2>/dev/null) ]] ||
    fail "the install finished while it should still be downloading"
  echo "Alt+F4 during the download: a box of $size asks; the installer still runs"
fi
echo "PASS ($mode)"
