#!/usr/bin/env bash
# Sets up the machine, builds the installer and the publisher stand-in, and runs
# the installer's whole job against the publisher, offline: both in one network
# namespace with only loopback (scripts/loopback.sh). See --help.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/default
run=$build/run

usage() {
  cat <<'EOF'
Usage: scripts/run.sh [--windows] [--silent] [--keep] [--publisher OPTION]... [INSTALLER OPTIONS...]

Sets up the machine (scripts/setup.sh), builds the installer and vk_publisher,
then, in one network namespace of their own with only loopback up:
  1. starts vk_publisher, the stand-in for every service the installer talks to
     (install description, package through nginx, protocol list, account pages,
     statistics and download-log collectors, DNS through dnsmasq);
  2. copies the installer to build/default/run/setup/ with the settings file
     vkradodezudad.ini that vk_publisher wrote (--settings-out): every address
     key points at the publisher or loopback;
  3. runs the installer there. With a display (DISPLAY set and reachable) its
     window shows and the installation is yours to click through; without one,
     or with --silent, it runs hidden (-h) and installs by itself;
  4. once the installer has ended, stops the publisher and prints what happened:
     where the launcher was installed, the arguments it was started with, and
     the statistics and download-log records the collectors received
     (deciphered, signature checked).

The installer's Windows path space (VK_PREFIX) is build/default/run/prefix; the
installer runs from build/default/run/setup (Z:\...\run\setup), so a hidden
install lands in build/default/run/<product folder>. The installer's trace is
build/default/run/installer.log, the publisher's files build/default/run/publisher/
(access.log, statistics.jsonl, downloadlog.jsonl).

With --windows the same job is done by the Windows build: scripts/setup-windows.sh
sets up MinGW-w64 and Wine, the Windows build makes vkinstaller.exe and the
Windows sample package (the Linux build makes vk_publisher and the tools that
draw the skin), and vkinstaller.exe -h runs under Wine (scripts/wine.sh) in a
prefix of its own, build/windows/run/wineprefix, against the same vk_publisher,
which serves the Windows package (--package). Everything then lives under
build/windows/run: the installer runs from Z:\...\run\setup and installs into
build/windows/run/<product folder>; the launcher's settings files are in the
prefix's all-users folders (drive_c/ProgramData, drive_c/users/Public).

Options:
  --windows           the Windows build under Wine (hidden, -h)
  --silent            run hidden (-h) even when there is a display
  --keep              keep the previous run's path space and installations; with
                      a display a second run then finds the up-to-date launcher
                      and starts it without showing the window (a hidden run
                      always installs). Without it build/default/run starts empty
  --publisher OPTION  pass an option to vk_publisher, e.g. --publisher --slow
                      --publisher 500000 (see build/default/tools/vk_publisher --help)
  --help              show this text
Every other argument goes to the installer, e.g. -p 'Z:\tmp\Games' or -r 0.
EOF
}

silent=0
keep=0
on_windows=0
publisher_args=()
installer_args=()
inside=0
while (($#)); do
  case $1 in
    --help) usage; exit 0 ;;
    --silent) silent=1 ;;
    --windows) on_windows=1 ;;
    --keep) keep=1 ;;
    --publisher)
      [[ $# -ge 2 ]] || { echo "run.sh: --publisher needs a value" >&2; exit 2; }
      publisher_args+=("$2"); shift ;;
    --in-namespace) inside=1 ;;  # internal: the second half, inside the namespace
    *) installer_args+=("$1") ;;
  esac
  shift
done

if ((on_windows)); then
  build=$root/build/windows
  run=$build/run
  silent=1
fi

if ((!inside)); then
  bash scripts/setup.sh
  cmake --preset default >/dev/null
  if ((on_windows)); then
    bash scripts/setup-windows.sh
    cmake --build --preset default --target vk_publisher vk_skinart vk_skinpack
    cmake --preset windows >/dev/null
    cmake --build --preset windows --target vkinstaller vk_samplepackage vk_samplelauncher
  else
    cmake --build --preset default --target vkinstaller vk_publisher vk_samplepackage vk_samplelauncher
  fi
  if ((!keep)); then
    rm -rf "$run"
  fi
  mkdir -p "$run/setup"
  pass=()
  ((silent)) && pass+=(--silent)
  ((on_windows)) && pass+=(--windows)
  for option in "${publisher_args[@]}"; do pass+=(--publisher "$option"); done
  exec scripts/loopback.sh "$0" --in-namespace "${pass[@]}" "${installer_args[@]}"
fi

# ---- Inside the namespace: the publisher, the installer, the summary.

publisher=$root/build/default/tools/vk_publisher
state=$run/publisher
export VK_PREFIX=$run/prefix VK_TRACE=1
# The protocol list's clause names as the publisher of this build and language
# words them (the request names no language); a --publisher --clause-names wins.
locale=${LC_ALL:-${LC_MESSAGES:-${LANG:-}}}
if grep -q '^VK_BUILD_CHANNEL:STRING=intl$' "$build/CMakeCache.txt"; then
  publisher_args+=(--international)
  [[ $locale != zh_TW* ]] || names="《服務條款》,《隱私政策》"
else
  names="《服务条款》,《隐私政策》"
fi
if [[ -n ${names:-} && " ${publisher_args[*]} " != *" --clause-names "* ]]; then
  publisher_args+=(--clause-names "$names")
fi
installer=("$run/setup/vkinstaller")
if ((on_windows)); then
  # The Windows package, and a prefix of this run's own: its C:, registry and
  # all-users folders are where the installer writes.
  publisher_args+=(--package "$build/tools/vk_samplepackage.exe")
  export WINEPREFIX=$run/wineprefix
  VK_PREFIX=$WINEPREFIX
  cp -f "$build/vkinstaller.exe" "$run/setup/vkinstaller.exe"
  installer=("$root/scripts/wine.sh" "$run/setup/vkinstaller.exe")
  if ((keep)); then
    export VK_WINE_KEEP_STATE=1
  fi
fi

rm -rf "$state"
mkdir -p "$state"
((on_windows)) || cp -f "$build/vkinstaller" "$run/setup/vkinstaller"
"$publisher" --state "$state" --settings-out "$run/setup/vkradodezudad.ini" "${publisher_args[@]}" \
  >"$state/publisher.out" 2>"$state/publisher.err" &
publisher_pid=$!
stop_publisher() {
  kill -TERM "$publisher_pid" 2>/dev/null || true
  wait "$publisher_pid" 2>/dev/null || true
}
trap stop_publisher EXIT

# The publisher says "ready <url>" once everything listens.
for _ in $(seq 300); do
  grep -q '^ready ' "$state/publisher.out" && break
  kill -0 "$publisher_pid" 2>/dev/null || { cat "$state/publisher.err" >&2; exit 1; }
  sleep 0.1
done
base_url=$(sed -n 's/^ready //p' "$state/publisher.out")
[[ -n $base_url ]] || { echo "run.sh: vk_publisher did not get ready" >&2; exit 1; }
echo "run.sh: publisher ready at $base_url (state in ${state#"$root"/})"

if ((!silent)) && [[ -n ${DISPLAY:-} ]] && xdotool getdisplaygeometry >/dev/null 2>&1; then
  mode="with the display $DISPLAY (the window shows unless an up-to-date launcher is found)"
else
  mode="hidden (-h)"
  installer_args=(-h "${installer_args[@]}")
fi
echo "run.sh: the installer starts $mode; path space ${VK_PREFIX#"$root"/}; trace ${run#"$root"/}/installer.log"
set +e
"${installer[@]}" "${installer_args[@]}" 2>"$run/installer.log"
status=$?
set -e
echo "run.sh: the installer ended with exit status $status"

# The launcher it started writes its arguments beside itself; give it a moment to.
args_file=""
for _ in $(seq 50); do
  args_file=$(find "$run" -path "$run/wineprefix/dosdevices" -prune -o -name launcher_args.txt \
    -printf '%T@ %p\n' 2>/dev/null | sort -n | tail -n1 | cut -d' ' -f2-)
  [[ -n $args_file ]] && grep -q '^$' "$args_file" && break
  sleep 0.1
done
stop_publisher
trap - EXIT

echo
echo "==== What happened"
if [[ -n $args_file ]]; then
  dir=$(dirname "$args_file")
  case $dir in
    "$VK_PREFIX"/drive_c/*) windows_dir="C:\\${dir#"$VK_PREFIX"/drive_c/}" ;;
    *) windows_dir="Z:${dir}" ;;
  esac
  echo "Installed into: ${windows_dir//\//\\} (here ${dir#"$root"/})"
  echo "  $(cd "$dir" && ls | tr '\n' ' ')"
  echo "The launcher was started with (one argument a line, one block a start):"
  sed 's/^/  | /' "$args_file"
  if ((on_windows)); then
    echo "Its settings in the prefix's all-users folders:"
    while IFS= read -r file; do
      relative=${file#"$WINEPREFIX"/drive_c/}
      line=$( (iconv -f UTF-16 -t UTF-8 "$file" 2>/dev/null || cat "$file") | tr -d '\r' | grep -m1 'InstallPath=' || true)
      echo "  C:\\${relative//\//\\}: $line"
    done < <(find "$WINEPREFIX/drive_c/ProgramData" "$WINEPREFIX/drive_c/users/Public/Documents" -maxdepth 2 \
      -name '*.ini' 2>/dev/null)
    echo "Auto-start values (wine reg query):"
    values=$(VK_WINE_KEEP_STATE=1 "$root/scripts/wine.sh" reg query \
      'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' 2>/dev/null | tr -d '\r' | sed -n 's/^    /  /p' || true)
    echo "${values:-  none (a hidden install renews only a value that is there)}"
  fi
else
  echo "No launcher was installed or started (see ${run#"$root"/}/installer.log)."
fi
echo "Requests the publisher answered (${state#"$root"/}/access.log):"
sed 's/^/  /' "$state/access.log" 2>/dev/null || true
"$publisher" --summary "$state" || true
exit "$status"
