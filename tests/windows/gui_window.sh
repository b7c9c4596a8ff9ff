#!/usr/bin/env bash
# A toolkit window as a Windows program under Wine on a real X server (Xvfb),
# driven from the Linux side with xdotool, in a Wine prefix of its own:
#  - the capture of the Wine window (xwd -id) equals the program's off-screen frame;
#  - a click on the box's confirm button ends it with the confirm result (1);
#  - text typed into the edit box (ASCII and a CJK character) arrives as characters,
#    and Tab moves the focus forwards;
#  - at 144 DPI (LogPixels in a second prefix) the 540 x 462 layout makes an 810 x 693
#    window, and clicks and typing still reach their controls.
# Prints the figures: start to first painted frame (in the process, from its
# creation) with a new prefix and a warm one.
# Usage: gui_window.sh GUI_EXE WINE_RUNNER WORK_DIR
set -euo pipefail
exe=$1
wine=$2
work=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
source "$here/../../scripts/xvfb.sh"
fresh_work "$work"

export WINEPREFIX=$work/prefix
cleanup() {
  stop_wine "$work/prefix" "$work/prefix144"
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
start_xvfb "$work/xvfb.log" || fail "no X server"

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

# Types into the edit box of a window shown at $1 pixels per 96 (times 96): its
# capture is the layout's size times that, and the typed text arrives.
edit_at() {
  local dpi=$1 out=$work/edit_$1.out pid id left top right bottom
  "$wine" "$exe" edit "$winwork\\edit_$dpi.png" >"$out" 2>"$work/edit_$dpi.err" &
  pid=$!
  wait_line "$out" frame || fail "the edit window did not show at $dpi DPI: $(cat "$work/edit_$dpi.err")"
  id=$(window_of "$pid") || fail "no X window of the edit window"
  sleep 0.3
  xwd -id "$id" -silent >"$work/edit_$dpi.xwd"
  if [[ $dpi == 96 ]]; then
    python3 "$here/pictures.py" "$work/edit_$dpi.png" "$work/edit_$dpi.xwd" || status=1
  fi
  read -r _ _ width height <<<"$(field "$out" window)"
  eval "$(xdotool getwindowgeometry --shell "$id")"
  echo "window at $dpi DPI: ${WIDTH}x${HEIGHT} (layout ${width}x${height})"
  [[ $WIDTH == $((width * dpi / 96)) && $HEIGHT == $((height * dpi / 96)) ]] ||
    { echo "FAIL: the window is not the layout's size times $dpi/96"; status=1; }
  read -r left top right bottom <<<"$(field "$out" edit_input)"
  xdotool mousemove --window "$id" $(((left + right) * dpi / 192)) $(((top + bottom) * dpi / 192)) click 1
  sleep 0.2
  xdotool type --delay 50 "ab遊"
  for _ in $(seq 100); do
    grep -q "ab遊" "$out" && break
    sleep 0.05
  done
  grep -q "^text .*ab遊" "$out" || { echo "typed text did not arrive at $dpi DPI:"; cat "$out"; status=1; }
  # Tab moves forwards (to the path button after the edit box), not backwards as a
  # key whose lParam read as Shift would; space presses the button.
  xdotool key Tab space
  for _ in $(seq 100); do
    grep -q "^click" "$out" && break
    sleep 0.05
  done
  [[ $(field "$out" click) == btn_select ]] ||
    { echo "FAIL: Tab and space at $dpi DPI pressed '$(field "$out" click)', not btn_select"; status=1; }
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
edit_at 96

# 150 %: the user's LogPixels of a prefix of its own (read when a program starts).
export WINEPREFIX=$work/prefix144
"$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1 ||
  fail "cannot set LogPixels"
# wine.sh puts the registry back for every run unless told to keep it.
VK_WINE_KEEP_STATE=1 edit_at 144
exit $status
