#!/usr/bin/env bash
# Fault soak (not part of CI): downloads by vkget from vk_faultserver, which at
# random drops connections, answers 500, stalls, hangs, lies about Content-Length,
# answers a range with the whole file or from another offset, or sends more than
# asked. Each download must end either with the exact file (MD5) and no data or
# meta file beside it, or with a download error and no file at the destination.
# After an error, the same download is resumed with the faults off and must then
# give the exact file: a data file or meta file that kept a wrong byte shows up
# there.
# Besides the server's faults, some downloads meet a disturbance of their own files:
# the data file deleted while the download runs, or a link planted at the data file
# between runs (its target must keep its bytes, and the destination must never
# become a link).
# Everything runs in a network namespace with only loopback.
# Usage: scripts/soak-faults.sh [build dir] [downloads] [fault rate] [seed]
set -euo pipefail
[[ -n ${VK_LOOPBACK_ONLY:-} ]] || exec "$(dirname "$0")/loopback.sh" "$0" "$@"  # loopback only
cd "$(dirname "$0")/.."
build=${1:-build/default}
count=${2:-200}
rate=${3:-0.2}
seed=${4:-$(date +%s)}
size=$((4 * 1310720 + 1))  # four whole blocks and a block of one byte
vkget=$(realpath "$build/tools/vkget")
work=$(mktemp -d)
server=""
trap '[[ -n $server ]] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
head -c "$size" /dev/urandom >"$work/file"
md5=$(md5sum "$work/file" | cut -c1-32)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$build/tools/vk_faultserver" "$work/file" "$port" "$rate" "$seed" 127.0.0.1 127.0.0.2 127.0.0.3 \
  >"$work/server.out" &
server=$!
until grep -q '^ready' "$work/server.out"; do sleep 0.05; done
export VK_PREFIX="$work/prefix"
url="http://127.0.0.1:$port/file"

toggle() { # SIGUSR1 (off) or SIGUSR2 (on); waits for the server to say it switched
  local before
  before=$(grep -c '^faults' "$work/server.out" || true)
  kill "-$1" "$server"
  until (($(grep -c '^faults' "$work/server.out" || true) > before)); do sleep 0.01; done
}
fetch() { # exit code of one vkget run into $work/out.bin, bounded by 5 minutes
  local status=0
  timeout 300 "$vkget" "$url" -o "$work/out.bin" --size "$size" --ip 127.0.0.2 --ip 127.0.0.3 \
    2>"$work/err" || status=$?
  echo "$status"
}
fetch_deleting() { # as fetch, but the data file is deleted after $1 ms of the run
  local status=0 pid
  timeout 300 "$vkget" "$url" -o "$work/out.bin" --size "$size" --ip 127.0.0.2 --ip 127.0.0.3 \
    2>"$work/err" &
  pid=$!
  sleep "$(printf '0.%03d' "$1")"
  rm -f "$work/out.bin.xqdt"
  wait "$pid" || status=$?
  echo "$status"
}
plant_link() { # a link at the data file's name, to a file of the same size
  rm -f "$work/out.bin.xqdt"
  ln -s "$work/victim" "$work/out.bin.xqdt"
}
digest() { md5sum "$1" | cut -c1-32; }
leftovers() { ls "$work"/out.bin.* 2>/dev/null || true; }

head -c "$size" /dev/urandom >"$work/victim"
victim=$(digest "$work/victim")
RANDOM=$seed

exact=0 failed=0 resumed=0 defects=0 deleted=0 planted=0
declare -A errors
defect() { echo "DEFECT in download $i: $*" >&2; defects=$((defects + 1)); }
check_victim() { # a written target counts once, then serves as the target again
  if [[ $(digest "$work/victim") != "$victim" ]]; then
    defect "a link's target was written"
    victim=$(digest "$work/victim")
  fi
}
start=$(date +%s)
for ((i = 1; i <= count; i++)); do
  rm -f "$work"/out.bin*
  disturbance=$((RANDOM % 8))  # 0: data file deleted mid-download, 1: link planted first, else none
  if ((disturbance == 0)); then
    deleted=$((deleted + 1))
    status=$(fetch_deleting $((RANDOM % 900 + 50)))
  else
    if ((disturbance == 1)); then
      planted=$((planted + 1))
      plant_link
    fi
    status=$(fetch)
  fi
  [[ ! -L $work/out.bin ]] || defect "the destination is a link"
  check_victim
  case $status in
    0)
      [[ $(digest "$work/out.bin") == "$md5" ]] || defect "a wrong file was accepted"
      [[ -z $(leftovers) ]] || defect "left behind after success: $(leftovers)"
      exact=$((exact + 1)) ;;
    1)
      [[ ! -e $work/out.bin ]] || defect "failed but left a file at the destination"
      pair=$(grep -o 'code:[-0-9]* type:[0-9]*' "$work/err" || echo "no result pair")
      errors[$pair]=$((${errors[$pair]:-0} + 1))
      failed=$((failed + 1))
      toggle USR1
      if ((RANDOM % 4 == 0)); then  # a link planted between the runs
        planted=$((planted + 1))
        plant_link
      fi
      status=$(fetch)
      toggle USR2
      check_victim
      if [[ $status == 0 && $(digest "$work/out.bin") == "$md5" && -z $(leftovers) ]]; then
        resumed=$((resumed + 1))
      else
        defect "the resume without faults ended with $status: $(tail -c 300 "$work/err")"
      fi ;;
    124) defect "vkget still running after 5 minutes" ;;
    *) defect "exit code $status: $(tail -c 300 "$work/err")" ;;
  esac
done
elapsed=$(($(date +%s) - start))
kill -TERM "$server"
wait "$server" || true
server=""

echo "fault soak: $count downloads of $size bytes, fault rate $rate, seed $seed, ${elapsed}s"
echo "  data file deleted mid-download: $deleted; link planted at the data file: $planted"
echo "  exact file: $exact; ended with an error: $failed (then resumed without faults to the exact file: $resumed)"
for pair in "${!errors[@]}"; do echo "  error $pair: ${errors[$pair]}"; done
echo "  server answers: $(grep -v '^ready\|^faults' "$work/server.out" | tr '\n' ' ')"
echo "  defects: $defects"
((defects == 0))
