#!/usr/bin/env bash
# A 1 GiB file from nginx on loopback, fetched by vkget, by aria2c (-x10 -s10 -k1M)
# and by curl in the same run, the contenders taking turns: wall time, CPU time and
# peak resident memory of each (median of the runs), and vkget's ratios to the
# others. aria2c runs twice: with --file-allocation=none (as a speed-minded user
# sets it) and with its default allocation. All traffic stays inside a network
# namespace of its own with only loopback up.
# With 3 mirrors nginx serves the file on 127.0.0.1, 127.0.0.2 and 127.0.0.3: vkget
# gets the other two as --ip sources, aria2c all three URLs as mirrors (same
# -x/-s), curl still the first.
# With a round trip given, every tool fetches through vk_linkemu, a link of MBIT
# (default 200) with that round trip in front of the first mirror.
# Usage: bench/download/vkget_vs_aria2.sh [build dir] [MiB] [runs] [mirrors: 1 or 3] [RTT ms] [MBIT]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/default}
mib=${2:-1024}
runs=${3:-3}
mirrors=${4:-1}
rtt=${5:-}
mbit=${6:-200}
if [[ -z "${VK_BENCH_IN_NETNS:-}" ]]; then
  flags=-n
  [[ $(id -u) -ne 0 ]] && flags=-rn
  exec env VK_BENCH_IN_NETNS=1 unshare $flags -- "$0" "$build" "$mib" "$runs" "$mirrors" "$rtt" "$mbit"
fi
ip link set lo up

dir=$(mktemp -d)
trap 'kill $(cat "$dir/nginx.pid" "$dir/link.pid" 2>/dev/null) 2>/dev/null || true; rm -rf "$dir"' EXIT
mkdir -p "$dir/www" "$dir/out"
source bench/lib/nginx.sh
head -c "$((mib << 20))" /dev/urandom >"$dir/www/big.bin"
chmod 644 "$dir/www/big.bin"
md5=$(md5sum "$dir/www/big.bin" | cut -c1-32)
port=18080
listens=()
urls=()
ipargs=()
for ((m = 1; m <= mirrors; m++)); do
  listens+=("127.0.0.$m:$port")
  urls+=("http://127.0.0.$m:$port/big.bin")
  ((m > 1)) && ipargs+=(--ip "127.0.0.$m")
done
bench_nginx "$dir" "${listens[@]}"
if [[ -n $rtt ]]; then
  # The link's far end is nginx on the first mirror; every tool talks to its near end.
  "$build/tools/vk_linkemu" "127.0.0.1:$((port + 1))" "127.0.0.1:$port" "$mbit" "$rtt" >"$dir/link.out" &
  echo $! >"$dir/link.pid"
  until grep -q ready "$dir/link.out" 2>/dev/null; do sleep 0.05; done
  urls=("http://127.0.0.1:$((port + 1))/big.bin")
fi
url=${urls[0]}
export VK_PREFIX="$dir/prefix"

measure() { # "wall cpu peakKiB" of one run; the output is checked against the source's MD5
  local out=$1; shift
  rm -f "$out" "$out".*
  /usr/bin/time -f '%e %U %S %M' -o "$dir/time" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  [[ $(md5sum "$out" | cut -c1-32) == "$md5" ]] || { echo "wrong bytes from: $*" >&2; exit 1; }
  read -r w u s m <"$dir/time"
  echo "$w $(echo "$u + $s" | bc) $m"
}
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
tools=(vkget aria2c curl aria2c-prealloc)
declare -A wall cpu rss
for tool in "${tools[@]}"; do wall[$tool]=""; cpu[$tool]=""; rss[$tool]=""; done
aria2=(aria2c -q -x10 -s10 -k1M --allow-overwrite=true --auto-file-renaming=false -d "$dir/out")
for ((r = 0; r < runs; r++)); do
  for tool in "${tools[@]}"; do
    out="$dir/out/$tool.bin"
    case $tool in
      vkget) line=$(measure "$out" "$build/tools/vkget" "$url" -o "$out" --size "$((mib << 20))" "${ipargs[@]}") ;;
      aria2c) line=$(measure "$out" "${aria2[@]}" --file-allocation=none -o aria2c.bin "${urls[@]}") ;;
      aria2c-prealloc) line=$(measure "$out" "${aria2[@]}" -o aria2c-prealloc.bin "${urls[@]}") ;;  # default allocation
      curl) line=$(measure "$out" curl -s --fail -o "$out" "$url") ;;
    esac
    read -r w c m <<<"$line"
    wall[$tool]+="$w "; cpu[$tool]+="$c "; rss[$tool]+="$m "
  done
done
link="on loopback"
[[ -n $rtt ]] && link="through a ${mbit} Mbit/s link with a ${rtt} ms round trip"
echo "${mib} MiB from nginx $link ($mirrors address(es)), median of $runs runs"
echo "aria2c: --file-allocation=none; aria2c-prealloc: its default allocation (prealloc)"
for tool in "${tools[@]}"; do
  # shellcheck disable=SC2086
  printf '%-15s wall %6ss  cpu %6ss  peak RSS %6s KiB\n' "$tool" "$(median ${wall[$tool]})" \
    "$(median ${cpu[$tool]})" "$(median ${rss[$tool]})"
done
for other in aria2c curl aria2c-prealloc; do
  # shellcheck disable=SC2086
  printf 'vkget / %-15s wall %.2f  cpu %.2f  peak RSS %.2f\n' "$other" \
    "$(echo "scale=3; $(median ${wall[vkget]}) / $(median ${wall[$other]})" | bc)" \
    "$(echo "scale=3; $(median ${cpu[vkget]}) / $(median ${cpu[$other]})" | bc)" \
    "$(echo "scale=3; $(median ${rss[vkget]}) / $(median ${rss[$other]})" | bc)"
done
