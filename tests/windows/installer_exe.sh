#!/usr/bin/env bash
# vkinstaller.exe installs silently under Wine against the Linux vk_publisher on
# loopback, as it ships (stripped and signed by scripts/sign-windows.sh), with
# the Windows sample package:
#   install  exit 0; the launcher started with "-i <game id> -d"; its settings
#            file in both all-users folders of the prefix; the auto-start value
#            (set beforehand, as the hidden refresh only renews one) read back
#            with "reg query"; the package deleted; the collectors' records
#            deciphered by the publisher.
#   path     the same, into a folder named in Chinese given with -p: the
#            installer reads the system's UTF-16 command line, so the name
#            arrives whole whatever the ANSI code page.
#   failing  the package ends with exit code 1: the installer exits 1 and writes
#            nothing: no launcher settings, the auto-start value as it was, no
#            launcher started; the collectors hear of the failure.
# Usage: installer_exe.sh install|path|failing INSTALLER_EXE PACKAGE_EXE WINE_RUNNER PUBLISHER CHANNEL GAME_ID WORK_DIR
set -euo pipefail
mode=$1 installer=$2 package=$3 wine=$4 publisher=$5 channel=$6 game_id=$7
work=$(realpath -m "$8")
root=$(cd "$(dirname "$0")/../.." && pwd)

fail() {
  echo "FAIL ($mode): $*" >&2
  [[ -f $work/installer.out ]] && { echo "---- installer output" >&2; cat "$work/installer.out" >&2; }
  [[ -f $state/access.log ]] && { echo "---- access log" >&2; cat "$state/access.log" >&2; }
  exit 1
}
windows_path() { local p=$1; echo "Z:${p//\//\\}"; }
[[ -x $publisher ]] || fail "no Linux vk_publisher at $publisher: build the default preset first (CI does)"

rm -rf "$work"
mkdir -p "$work/setup"
state=$work/publisher
mkdir -p "$state"
cp "$installer" "$work/setup/vkinstaller.exe"
bash "$root/scripts/sign-windows.sh" --test-certificate "$work/cert" "$work/setup/vkinstaller.exe" >/dev/null

publisher_args=(--state "$state" --settings-out "$work/setup/vkradodezudad.ini" --package "$package")
if [[ $channel == intl ]]; then
  publisher_args+=(--international)
  product=Solvane launcher_exe=Solvane.exe settings_file=Solvane.ini documents=SolvaneIntl run_value=Solvane-Launcher
else
  product=TervolaValkeen launcher_exe=TervolaLauncher.exe settings_file=TervolaLaucher.ini
  documents=TervolaLauncher run_value=Tervolanet-Launcher
fi
"$publisher" "${publisher_args[@]}" >"$state/publisher.out" 2>"$state/publisher.err" &
publisher_pid=$!
trap 'kill -TERM $publisher_pid 2>/dev/null || true; wait $publisher_pid 2>/dev/null || true' EXIT
for _ in $(seq 300); do
  grep -q '^ready ' "$state/publisher.out" && break
  kill -0 "$publisher_pid" 2>/dev/null || fail "vk_publisher ended: $(cat "$state/publisher.err")"
  sleep 0.1
done
grep -q '^ready ' "$state/publisher.out" || fail "vk_publisher did not get ready"

install_dir=$work/$product
installer_args=(-h)
if [[ $mode == path ]]; then
  install_dir="$work/游戏 目录"
  mkdir -p "$install_dir"
  installer_args+=(-p "$(windows_path "$install_dir")")
fi
if [[ $mode == failing ]]; then
  # The sample package reads its behaviour from a file beside it; it is
  # downloaded into the install folder.
  mkdir -p "$install_dir"
  printf '[Sample]\r\nExit=1\r\nLauncher=0\r\n' >"$install_dir/sample_package.ini"
fi

run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
old_value='"C:\Old\Launcher.exe" --auto'
# The first program of the run resets the prefix (C: and the registry); the
# others keep what it left.
"$wine" reg add "$run_key" /v "$run_value" /d "$old_value" /f >/dev/null 2>&1 || fail "reg add failed"
set +e
VK_WINE_KEEP_STATE=1 timeout 300 "$wine" "$work/setup/vkinstaller.exe" "${installer_args[@]}" >"$work/installer.out" 2>&1
status=$?
set -e
# The launcher the installer started records its arguments; give it a moment.
for _ in $(seq 50); do
  [[ -f $install_dir/launcher_args.txt ]] && grep -q '^$' "$install_dir/launcher_args.txt" && break
  [[ $mode == failing ]] && break
  sleep 0.1
done
# "reg query" prints in the console's ANSI code page, which has no Chinese:
# the value is read back exactly from what "reg export" writes (UTF-16).
VK_WINE_KEEP_STATE=1 "$wine" reg query "$run_key" /v "$run_value" >"$work/reg_query.txt" 2>&1 || true
VK_WINE_KEEP_STATE=1 "$wine" reg export "$run_key" "$(windows_path "$work/run_key.reg")" /y >/dev/null 2>&1 ||
  fail "reg export failed"
value=$(iconv -f UTF-16 -t UTF-8 "$work/run_key.reg" | tr -d '\r' | sed -n "s/^\"$run_value\"=\"\(.*\)\"\$/\1/p" |
  sed 's/\\\(["\\]\)/\1/g')
kill -TERM "$publisher_pid" 2>/dev/null || true
wait "$publisher_pid" 2>/dev/null || true
trap - EXIT
prefix=${WINEPREFIX:?}
appdata_file=$prefix/drive_c/ProgramData/$settings_file
documents_file=$prefix/drive_c/users/Public/Documents/$documents/$settings_file
summary=$("$publisher" --summary "$state" 2>&1 || true)
echo "---- vk_publisher --summary"
echo "$summary"

if [[ $mode == install || $mode == path ]]; then
  ((status == 0)) || fail "the installer exited with $status"
  [[ -f $install_dir/$launcher_exe ]] || fail "no launcher in $install_dir"
  expected=$(printf -- '-i\n%s\n-d\n' "$game_id")
  [[ $channel == intl || $channel == 0 ]] || expected+=$(printf -- '\n--tgid\n%s' "$channel")
  [[ "$(cat "$install_dir/launcher_args.txt")" == "$expected" ]] ||
    fail "the launcher was started with: $(cat "$install_dir/launcher_args.txt" 2>/dev/null)"
  launcher=$(windows_path "$install_dir/$launcher_exe")
  for file in "$appdata_file" "$documents_file"; do
    [[ -f $file ]] || fail "no launcher settings file $file"
    grep -qF "InstallPath=$launcher" <(iconv -f UTF-16 -t UTF-8 "$file" 2>/dev/null || cat "$file") ||
      fail "$file does not name $launcher: $(cat -v "$file")"
  done
  [[ $value == "\"$launcher\" --auto" ]] || fail "auto-start value is '$value'"
  [[ ! -e $install_dir/xqinstaller.exe ]] || fail "the package was not deleted"
  grep -q 'GET /download/xqinstaller.exe' "$state/access.log" || fail "the package was not downloaded"
  grep -q 'installvk_state:1' <<<"$summary" || fail "no deciphered install record"
  echo "launcher started with: $(tr '\n' ' ' <"$install_dir/launcher_args.txt")"
  echo "auto-start value: $value"
  echo "reg query says: $(tr -d '\r' <"$work/reg_query.txt" | sed -n "s/^ *$run_value *REG_SZ *//p")"
else
  ((status == 1)) || fail "the installer exited with $status, not 1"
  [[ ! -e $appdata_file && ! -e $documents_file ]] || fail "launcher settings were written"
  [[ $value == "$old_value" ]] || fail "the auto-start value changed to '$value'"
  [[ ! -e $install_dir/launcher_args.txt ]] || fail "a launcher was started"
  [[ ! -e $install_dir/preference.ini ]] || fail "preference.ini was written"
  grep -q 'installvk_state:0' <<<"$summary" || fail "no deciphered failure record"
fi
echo "PASS ($mode)"
