#!/usr/bin/env bash
# The run-log format is the same on Windows: a Windows program (vk_runlogwriter.exe)
# writes an enciphered run log under Wine as the installer does, and the Linux
# elogcat (of the default preset) deciphers it. Twice: keyed by a settings file
# beside the program (elogcat finds the key there by itself, and takes it with -k),
# and with the built-in key.
# Usage: runlog_format.sh WRITER_EXE WINE_RUNNER LINUX_ELOGCAT WORK_DIR
set -euo pipefail
writer=$1
wine=$2
elogcat=$3
work=$4

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
if [[ ! -x $elogcat ]]; then
  fail "no Linux elogcat at $elogcat: build the default preset first (cmake --build --preset default" \
    "--target elogcat; CI builds it before the Windows build), or point VK_LINUX_ELOGCAT at one"
fi

# Every line that elogcat must print, in order, as extended regular expressions.
tags='\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\]\[tick:[0-9]+\]\[pid:[0-9]+\]\[tid:[0-9]+\]'
expected=(
  "^\[INFO\]${tags}runlog format: short\$"
  "^\[WARN\]${tags}\[util\\\\FileUtils:220\]CreateDirByVk:D:\\\\Games\\\\ GetLastError 5\$"
  "^\[ERRO\]${tags}\[Updater\\\\Updater:7\]中文 ünïcödé 100%\$"
  "^\[INFO\]${tags}long x{1000}\$"
  "^\[ERRO\]${tags}\$"
)

# Runs the writer in a fresh folder (with the settings text, if any) and prints the log's host path.
write_log() {
  local dir=$1 settings=$2
  rm -rf "$dir"
  mkdir -p "$dir"
  cp "$writer" "$dir/vk_runlogwriter.exe"
  if [[ -n $settings ]]; then
    printf '%s' "$settings" >"$dir/vkradodezudad.ini"
  fi
  "$wine" "$dir/vk_runlogwriter.exe" >"$dir/writer.out" 2>&1 || fail "the writer failed: $(cat "$dir/writer.out")"
  local logs=("$dir"/MiniLog/rira_viroravori*.elog)
  [[ ${#logs[@]} == 1 && -f ${logs[0]} ]] || fail "no run log in $dir/MiniLog: $(ls -la "$dir" "$dir/MiniLog" 2>&1)"
  echo "${logs[0]}"
}

# Runs elogcat and checks its lines against the expected ones.
check_lines() {
  local what=$1
  shift
  local out err
  out=$(mktemp) err=$(mktemp)
  "$elogcat" "$@" >"$out" 2>"$err" || fail "$what: elogcat exit code $?: $(cat "$err")"
  [[ ! -s $err ]] || fail "$what: elogcat said: $(cat "$err")"
  mapfile -t lines <"$out"
  rm -f "$out" "$err"
  [[ ${#lines[@]} == "${#expected[@]}" ]] ||
    fail "$what: ${#lines[@]} lines, expected ${#expected[@]}: $(printf '%s\n' "${lines[@]}" | cut -c1-120)"
  for i in "${!expected[@]}"; do
    [[ ${lines[$i]} =~ ${expected[$i]} ]] || fail "$what: line $((i + 1)) is '${lines[$i]:0:200}'"
  done
  echo "$what: ${#lines[@]} lines as expected"
}

key=Wn7Rq2Lx9Kd4Tb6M
log=$(write_log "$work/keyed" $'[Debug]\r\nLog=1\r\nLogKey='"$key"$'\r\n')
check_lines "settings key, found by elogcat" "$log"
check_lines "settings key, given with -k" -k "$key" "$log"
# The key matters: under another key the first line is not a log line.
warning=$("$elogcat" -k 0123456789abcdef "$log" 2>&1 >/dev/null || true)
[[ $warning == *"wrong key"* ]] || fail "elogcat read the keyed log with another key without a warning"
echo "another key on the keyed log: elogcat warns of a wrong key"

log=$(write_log "$work/builtin" "")
check_lines "built-in key" "$log"
