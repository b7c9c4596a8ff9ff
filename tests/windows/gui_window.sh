#!/usr/bin/env bash
# A toolkit window as a Windows program under Wine on a real X server (Xvfb),
# driven from the Linux side with xdotool, in a Wine prefix of its own:
#  - the capture of the Wine window (xwd -id) equals the program's off-screen frame;
#  - a click on the box's confirm button ends it with the confirm result (1);
#  - text typed into the edit box (ASCII and a CJK character) arrives as characters.
# Prints the figures: start to first painted frame (in the process, from its
# creation) with a new prefix and a warm one.
# Usage: gui_window.sh GUI_EXE WINE_RUNNER WORK_DIR
set -euo pipefail
exe=$1
wine=$2
work=$3
here=$(cd "$(dirname "$0")" && pwd)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
rm -rf "$work"
mkdir -p "$work"
winwork="Z:${work//\//\\}"

display=""
for n in $(seq 70 99); do
  if [[ ! -e /tmp/.X$n-lock && ! -e /tmp/.X11-unix/X$n ]]; then
    display=":$n"
    break
  fi
done
[[ -n $display ]] || fail "no free X display number"
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
export WINEPREFIX=$work/prefix
cleanup() {
  wineserver=$(dirname "$(readlink -f "$(command -v wine64 || command -v wine)")")/wineserver
  [[ -x $wineserver ]] || wineserver=wineserver
  "$wineserver" -k 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 100); do
  DISPLAY=$display xdotool getdisplaygeometry >/dev/null 2>&1 && break
  sleep 0.05
done
export DISPLAY=$display VKTEST_WINE_DISPLAY=$display

# Waits until the program's output has a line starting with $2.
wait_line() {
  for _ in $(seq 600); do
    grep -q "^$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}
# The rest of the line starting with the word $2 (Windows ends lines with CR LF).
field() {
  tr -d '\r' <"$1" | awk -v key="$2" '$1 == key { $1 = ""; print substr($0, 2); exit }'
}
# The X window of the process $1 that is mapped.
window_of() {
  local id
  for _ in $(seq 200); do
    id=$(xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -n 1 || true)
    [[ -n $id ]] && { echo "$id"; return 0; }
    sleep 0.05
  done
  return 1
}

status=0
for run in new warm; do
  out=$work/box_$run.out
  "$wine" "$exe" box "$winwork\\box_$run.png" >"$out" 2>"$work/box_$run.err" &
  pid=$!
  wait_line "$out" frame || fail "the box did not show ($run prefix): $(cat "$work/box_$run.err")"
  [[ $(field "$out" frame) == written ]] || fail "the box's frame was not written"
  echo "start to first painted frame, $run prefix: $(field "$out" painted_ms) ms"
  id=$(window_of "$pid") || fail "no X window of the box"
  sleep 0.3  # the server has the last pixels Wine sent
  xwd -id "$id" -silent >"$work/box_$run.xwd"
  python3 "$here/pictures.py" "$work/box_$run.png" "$work/box_$run.xwd" || status=1
  read -r left top right bottom <<<"$(field "$out" btn_ok)"
  xdotool mousemove --window "$id" $(((left + right) / 2)) $(((top + bottom) / 2)) click 1
  code=0
  wait "$pid" || code=$?
  [[ $code == 1 ]] || fail "the box ended with $code after a click on confirm, not 1"
done

out=$work/edit.out
"$wine" "$exe" edit "$winwork\\edit.png" >"$out" 2>"$work/edit.err" &
pid=$!
wait_line "$out" frame || fail "the edit window did not show: $(cat "$work/edit.err")"
id=$(window_of "$pid") || fail "no X window of the edit window"
sleep 0.3
xwd -id "$id" -silent >"$work/edit.xwd"
python3 "$here/pictures.py" "$work/edit.png" "$work/edit.xwd" || status=1
read -r left top right bottom <<<"$(field "$out" edit_input)"
xdotool mousemove --window "$id" $(((left + right) / 2)) $(((top + bottom) / 2)) click 1
sleep 0.2
xdotool type --delay 50 "ab遊"
for _ in $(seq 100); do
  grep -q "ab遊" "$out" && break
  sleep 0.05
done
grep -q "^text .*ab遊" "$out" || { echo "typed text did not arrive:"; cat "$out"; status=1; }
exit $status
