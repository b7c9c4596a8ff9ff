#!/usr/bin/env bash
# vkinstaller.exe twice under Wine, with the system's named mutex as the guard:
# while a first silent installer runs (its servers on loopback gone, so it keeps
# retrying), a second one exits with 0 at once, having started no service, and
# the first runs on. The run logs are read with the Linux elogcat.
# Usage: installer_instance.sh INSTALLER_EXE WINE_RUNNER PUBLISHER ELOGCAT WORK_DIR
set -euo pipefail
installer=$1 wine=$2 publisher=$3 elogcat=$4
work=$(realpath -m "$5")

first_pid=""
fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/setup/MiniLog/*; do
    [[ -f $log ]] && { echo "---- $log" >&2; "$elogcat" "$log" >&2 || true; }
  done
  exit 1
}
cleanup() {
  if [[ -n $first_pid ]]; then
    kill -TERM "$first_pid" 2>/dev/null || true
    wait "$first_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
[[ -x $publisher ]] || fail "no Linux vk_publisher at $publisher: build the default preset first (CI does)"
[[ -x $elogcat ]] || fail "no Linux elogcat at $elogcat: build the default preset first (CI does)"

rm -rf "$work"
mkdir -p "$work/setup" "$work/publisher"
cp "$installer" "$work/setup/vkinstaller.exe"
# The publisher writes a settings file with every address on loopback, then goes:
# nothing answers there any more.
"$publisher" --state "$work/publisher" --settings-out "$work/setup/vkradodezudad.ini" --international \
  >"$work/publisher/out" 2>&1 &
publisher_pid=$!
for _ in $(seq 300); do
  grep -q '^ready ' "$work/publisher/out" && break
  sleep 0.1
done
kill -TERM "$publisher_pid" 2>/dev/null || true
wait "$publisher_pid" 2>/dev/null || true
[[ -s $work/setup/vkradodezudad.ini ]] || fail "vk_publisher wrote no settings: $(cat "$work/publisher/out")"

logs_say() {
  local log
  for log in "$work"/setup/MiniLog/*; do
    [[ -f $log ]] && "$elogcat" "$log" 2>/dev/null
  done | grep -cF "$1" || true
}

"$wine" "$work/setup/vkinstaller.exe" -h >"$work/first.out" 2>&1 &
first_pid=$!
for _ in $(seq 300); do
  (($(logs_say "MainApp::Init: process timer started") > 0)) && break
  kill -0 "$first_pid" 2>/dev/null || fail "the first installer ended: $(cat "$work/first.out")"
  sleep 0.1
done
(($(logs_say "MainApp::Init: process timer started") == 1)) || fail "the first installer never came up"

started=$(date +%s%N)
set +e
VK_WINE_KEEP_STATE=1 timeout 60 "$wine" "$work/setup/vkinstaller.exe" -h >"$work/second.out" 2>&1
status=$?
set -e
elapsed_ms=$((($(date +%s%N) - started) / 1000000))
((status == 0)) || fail "the second installer exited with $status"
kill -0 "$first_pid" 2>/dev/null || fail "the first installer did not run on"
(($(logs_say "MainApp::Init: settings read") == 1)) || fail "the second installer started its services"
echo "the second installer exited with 0 after $elapsed_ms ms; the first runs on"
echo "PASS"
