#!/usr/bin/env bash
# Captures of the installer's window as Windows programs show it: vk_guiwindow.exe
# under Wine on Xvfb, driven with xdotool, each window dumped with xwd and written
# as PNG into OUT_DIR (win_<page>_<language>.png). For the README; not a test.
# Usage: captures.sh GUI_EXE WINE_RUNNER OUT_DIR
set -euo pipefail
exe=$1
wine=$2
out_dir=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
mkdir -p "$out_dir"
source "$here/../../scripts/xvfb.sh"
export WINEPREFIX=$work/prefix
cleanup() {
  stop_wine "$WINEPREFIX"
  kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
start_xvfb "$work/xvfb.log"

field() {
  tr -d '\r' <"$1" | awk -v key="$2" '$1 == key { $1 = ""; print substr($0, 2); exit }'
}
# Dumps the visible window of process $1 other than $3 (when given) as $2.
capture() {
  local id
  sleep 0.6
  id=$(xdotool search --onlyvisible --pid "$1" | grep -vx "${3:-none}" | tail -n 1)
  xwd -id "$id" -silent >"$work/capture.xwd"
  python3 "$here/pictures.py" --to-png "$work/capture.xwd" "$out_dir/$2"
  echo "$out_dir/$2"
}
click() {
  local id=$1 left top right bottom
  read -r left top right bottom <<<"$(field "$2" "$3")"
  xdotool mousemove --window "$id" $(((left + right) / 2)) $(((top + bottom) / 2)) click 1
}

# Starts the main window ("$2": panel opens the customise panel) and waits until it shows.
start_main() {
  out=$work/main_$1.out
  "$wine" "$exe" main "$1" 'C:\main.png' ${2:-} >"$out" 2>/dev/null &
  pid=$!
  for _ in $(seq 800); do grep -q '^btn_install' "$out" 2>/dev/null && break; sleep 0.05; done
  main=$(xdotool search --onlyvisible --pid "$pid" | head -n 1)
}
stop_main() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

for language in EN TW; do
  start_main "$language"
  capture "$pid" "win_options_$language.png"
  stop_main
  start_main "$language" panel
  capture "$pid" "win_panel_$language.png"
  click "$main" "$out" btn_select
  capture "$pid" "win_picker_$language.png" "$main"
  stop_main
  start_main "$language"
  click "$main" "$out" btn_close
  capture "$pid" "win_box_exit_$language.png" "$main"
  stop_main
done
