#!/usr/bin/env bash
# vkget.exe under Wine against the Linux peers of peers.sh (addresses in
# VK_NGINX_URL, VK_FAULT_URL; the file's MD5 in $VK_PEER_DIR/file.md5).
#   exact   one download from nginx ends with the exact file
#   kill    a download killed with SIGKILL half-way resumes and ends exact
#   faults  downloads from vk_faultserver end exact or with an error, never with
#           a wrong file; after an error the resume without faults ends exact
# Usage: vkget_exe.sh MODE VKGET_EXE WINE_RUNNER [ROUNDS]
set -euo pipefail
mode=$1
vkget=$2
wine=$3
rounds=${4:-8}
md5=$(cat "$VK_PEER_DIR/file.md5")
size=$(stat -c %s "$VK_PEER_DIR/www/file.bin")
work=$(mktemp -d "$VK_PEER_DIR/run.XXXXXX")
trap 'rm -rf "$work"' EXIT
out=$work/out.bin
# The program sees the folder through Wine's Z: drive.
windows_out="Z:${out//\//\\}"

source "$(dirname "$0")/lib.sh"
digest() { md5sum "$1" | cut -c1-32; }
leftovers() { ls "$out".* 2>/dev/null || true; }
run() { # exit code of one vkget.exe run
  local status=0
  timeout 300 "$wine" "$vkget" "$@" -o "$windows_out" --size "$size" 2>>"$work/err" || status=$?
  echo "$status"
}
check_exact() {
  [[ -f $out ]] || fail "no file at the destination ($(tail -c 300 "$work/err"))"
  [[ $(digest "$out") == "$md5" ]] || fail "the file's MD5 is not the served file's"
  [[ -z $(leftovers) ]] || fail "left behind: $(leftovers)"
}

case $mode in
  exact)
    status=$(run "$VK_NGINX_URL" --md5 "$md5")
    [[ $status == 0 ]] || fail "exit code $status: $(tail -c 300 "$work/err")"
    check_exact
    echo "exact: $size bytes, MD5 $md5"
    ;;
  kill)
    # Slowed so that the kill lands half-way: about four seconds for the file.
    rate=$((size / 4))
    "$wine" "$vkget" "$VK_NGINX_URL" -o "$windows_out" --size "$size" --limit-rate "$rate" 2>>"$work/err" &
    victim=$!
    for _ in $(seq 400); do
      [[ -f $out.xqdt.xqmt ]] && break
      sleep 0.05
    done
    sleep 1.5
    kill -KILL "$victim"
    wait "$victim" 2>/dev/null || true
    [[ ! -f $out ]] || fail "the download finished before the kill; nothing was resumed"
    [[ -f $out.xqdt.xqmt ]] || fail "no meta file to resume from after the kill"
    status=$(run "$VK_NGINX_URL")
    [[ $status == 0 ]] || fail "the resumed download ended with $status: $(tail -c 300 "$work/err")"
    check_exact
    echo "kill: killed half-way, resumed, exact"
    ;;
  faults)
    server=$(cat "$VK_PEER_DIR/faultserver.pid")
    toggle() { # SIGUSR1 (off) or SIGUSR2 (on); waits for the server to say it switched
      local before
      before=$(grep -c '^faults' "$VK_PEER_DIR/faultserver.out" || true)
      kill "-$1" "$server"
      until (($(grep -c '^faults' "$VK_PEER_DIR/faultserver.out" || true) > before)); do sleep 0.01; done
    }
    exact=0 failed=0
    for ((i = 1; i <= rounds; i++)); do
      rm -f "$out" "$out".*
      status=$(run "$VK_FAULT_URL")
      case $status in
        0)
          check_exact
          exact=$((exact + 1))
          ;;
        1)
          [[ ! -e $out ]] || fail "round $i failed but left a file at the destination"
          failed=$((failed + 1))
          toggle USR1
          status=$(run "$VK_FAULT_URL")
          toggle USR2
          [[ $status == 0 ]] || fail "round $i: the resume without faults ended with $status"
          check_exact
          ;;
        *) fail "round $i: exit code $status: $(tail -c 300 "$work/err")" ;;
      esac
    done
    echo "faults: $rounds rounds, $exact exact at once, $failed failed and then resumed exact"
    ;;
  *) fail "unknown mode $mode" ;;
esac
