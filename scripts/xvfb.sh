# shellcheck shell=bash
# An X server (Xvfb) of the caller's own, for the programs of the tests and
# benchmarks that show windows (under Wine or not). Sourced.
# start_xvfb LOG [SCREEN]: starts one on the first free display number from :70,
# waits until it answers, and sets xvfb_pid and exports DISPLAY and
# VKTEST_WINE_DISPLAY (the display scripts/wine.sh gives to Windows programs).
# The caller ends it (kill "$xvfb_pid") in its own clean-up.
start_xvfb() {
  local log=$1 screen=${2:-1280x1024x24} n
  xvfb_pid=""
  for n in $(seq 70 99); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
    Xvfb ":$n" -screen 0 "$screen" -nolisten tcp >"$log" 2>&1 &
    xvfb_pid=$!
    export DISPLAY=:$n VKTEST_WINE_DISPLAY=:$n
    break
  done
  [[ -n $xvfb_pid ]] || { echo "start_xvfb: no free X display number" >&2; return 1; }
  for _ in $(seq 100); do
    xdotool getdisplaygeometry >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  echo "start_xvfb: the X server on $DISPLAY does not answer ($(tail -n 3 "$log"))" >&2
  kill "$xvfb_pid" 2>/dev/null || true
  return 1
}

# stop_wine PREFIX...: ends the wineserver of each prefix (and with it the
# programs left in it), as a clean-up does before the X server goes.
stop_wine() {
  local wineserver prefix
  wineserver=$(wineserver_path)
  for prefix in "$@"; do
    [[ -d $prefix ]] && WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null || true
  done
}

# The wineserver of the Wine that scripts/wine.sh runs.
wineserver_path() {
  local wine
  wine=$(readlink -f "$(command -v /usr/lib/wine/wine64 || command -v wine64 || command -v wine)")
  if [[ -x $(dirname "$wine")/wineserver ]]; then echo "$(dirname "$wine")/wineserver"; else echo wineserver; fi
}
