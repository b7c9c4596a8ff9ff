#!/usr/bin/env bash
# Runs a Windows program under Wine, headless and quiet, in a Wine prefix of the
# build's own (WINEPREFIX, default build/windows/wineprefix), made on first use,
# with an empty scratch drive D: for the tests.
# The CMake toolchain names this script as the emulator of the tests.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

wine=""
for candidate in /usr/lib/wine/wine64 wine64 wine wine-stable; do
  if command -v "$candidate" >/dev/null 2>&1; then
    wine=$(command -v "$candidate")
    break
  fi
done
if [[ -z "$wine" ]]; then
  echo "wine.sh: Wine is not installed (scripts/setup-windows.sh installs it)" >&2
  exit 127
fi

export WINEPREFIX=${WINEPREFIX:-$here/../build/windows/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINELOADER=$wine
# No window system: the programs are console programs, and no browser or .NET
# runtime is to be installed into the prefix. A GUI test names the X display its
# windows go to (VKTEST_WINE_DISPLAY) and gives the program a prefix of its own: a
# prefix whose desktop started without a display cannot make windows later.
if [[ -n ${VKTEST_WINE_DISPLAY:-} ]]; then
  export DISPLAY=$VKTEST_WINE_DISPLAY
  unset WAYLAND_DISPLAY
else
  unset DISPLAY WAYLAND_DISPLAY
fi
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

# A test prefix made by an older version of this script has no record of what
# the system put into all users' data, and may hold what programs left there
# since: it is made again rather than trusted.
stale_prefix() {
  [[ -f "$WINEPREFIX/.vk-test-prefix" && ! -f "$WINEPREFIX/.vk-programdata" ]]
}
if [[ ! -f "$WINEPREFIX/system.reg" ]] || stale_prefix; then
  mkdir -p "$WINEPREFIX"
  # Parallel tests share the prefix: one of them makes it, the others wait.
  (
    flock 9
    if stale_prefix; then
      rm -rf "$WINEPREFIX" && mkdir -p "$WINEPREFIX"
    fi
    if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
      "$wine" wineboot --init >/dev/null 2>&1 || true
      touch "$WINEPREFIX/.vk-test-prefix"
      wineserver=$(dirname "$wine")/wineserver
      [[ -x "$wineserver" ]] || wineserver=wineserver
      "$wineserver" -w || true
      # The registry as the system left it, restored before every run.
      mkdir -p "$WINEPREFIX/.vk-registry"
      cp -f "$WINEPREFIX"/*.reg "$WINEPREFIX/.vk-registry/"
      (cd "$WINEPREFIX/drive_c/ProgramData" && ls -A) >"$WINEPREFIX/.vk-programdata"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
wineserver=$(dirname "$wine")/wineserver
[[ -x "$wineserver" ]] || wineserver=wineserver
# In a prefix this script made, C: and the registry start every run as the
# system left them: what an earlier program wrote beside the system's folders,
# in the user's folders or in all users' application data, and every registry
# value it set, are gone. Wine links the user's folders (Documents, Desktop, ...)
# to the Unix home; here they are folders of the prefix, so no program writes
# into the home. VK_WINE_KEEP_STATE=1 keeps both, for a second program that
# reads what the first left (e.g. "reg query" after an install).
if [[ -f "$WINEPREFIX/.vk-test-prefix" && ${VK_WINE_KEEP_STATE:-0} != 1 ]]; then
  # The wineserver holds the registry and writes it when it ends: the previous
  # one must be gone before its files are put back. One that a leftover program
  # keeps alive is ended, with that program: this run starts clean.
  if ! timeout 20 "$wineserver" -w; then
    "$wineserver" -k || true
    timeout 10 "$wineserver" -w || true
  fi
  if [[ ! -d "$WINEPREFIX/.vk-registry" ]]; then  # a prefix made before the registry was kept
    mkdir -p "$WINEPREFIX/.vk-registry"
    cp -f "$WINEPREFIX"/*.reg "$WINEPREFIX/.vk-registry/"
  fi
  cp -f "$WINEPREFIX"/.vk-registry/*.reg "$WINEPREFIX/"
  if [[ ! -f "$WINEPREFIX/.vk-programdata" ]]; then
    (cd "$WINEPREFIX/drive_c/ProgramData" && ls -A) >"$WINEPREFIX/.vk-programdata"
  fi
  while IFS= read -r -d '' entry; do
    grep -qxF "$(basename "$entry")" "$WINEPREFIX/.vk-programdata" || rm -rf "$entry"
  done < <(find "$WINEPREFIX/drive_c/ProgramData" -mindepth 1 -maxdepth 1 -print0)
  find "$WINEPREFIX/drive_c" -mindepth 1 -maxdepth 1 ! -name windows ! -name users ! -name ProgramData \
    ! -name 'Program Files' ! -name 'Program Files (x86)' -exec rm -rf {} +
  for user in "$WINEPREFIX"/drive_c/users/*/; do
    for name in Desktop Documents Downloads Music Pictures Videos Templates; do
      if [[ -L $user$name || -d $user$name ]]; then
        rm -rf "$user$name"  # a link goes as the link
        mkdir "$user$name"
      fi
    done
  done
fi
# D: is the tests' scratch drive (Wine maps drives by these links; the system's
# DefineDosDevice does not reach its file system): empty for every program run.
if [[ ${VK_WINE_KEEP_STATE:-0} != 1 ]]; then
  rm -rf "$WINEPREFIX/drive_d"
fi
mkdir -p "$WINEPREFIX/drive_d"
ln -sfn ../drive_d "$WINEPREFIX/dosdevices/d:"
# A wineserver that ends with its last program, so that the next run finds the
# registry written and can put it back without waiting for a linger.
if [[ -f "$WINEPREFIX/.vk-test-prefix" ]]; then
  "$wineserver" -p0 2>/dev/null || true
fi
exec "$wine" "$@"
