#!/usr/bin/env bash
# The Windows build's vkget.exe against curl.exe built from the same Debian source
# and options as the libcurl it links (bench/download/build_curl_exe.sh), both
# under Wine in one prefix with its wineserver kept running, fetching a file from
# nginx on loopback. They take turns, one round after another, each round's first
# alternating, so that load on the machine hits both alike. Wall time and CPU
# time (the Wine process tree plus what the wineserver and Wine's system
# processes spent meanwhile) of each, their medians and ratios, after one untimed
# run of each; every result's MD5 is checked against the served file.
# Usage: bench/download/vkget_exe_vs_curl_exe.sh [windows build dir] [MiB] [rounds]
set -euo pipefail
[[ -n ${VK_LOOPBACK_ONLY:-} ]] || exec "$(dirname "$0")/../../scripts/loopback.sh" "$0" "$@"  # loopback only
cd "$(dirname "$0")/../.."
build=${1:-build/windows}
mib=${2:-256}
rounds=${3:-3}
vkget=$build/tools/vkget.exe
[[ -f $vkget ]] || { echo "no $vkget: build the windows preset's vkget first" >&2; exit 1; }
curl=$(bench/download/build_curl_exe.sh)
source bench/lib/nginx.sh
source bench/lib/wine.sh

dir=$(mktemp -d)
trap 'bench_wine_stop; kill $(cat "$dir/nginx.pid" 2>/dev/null) 2>/dev/null || true; rm -rf "$dir"' EXIT
mkdir -p "$dir/www" "$dir/out"
head -c "$((mib << 20))" /dev/urandom >"$dir/www/big.bin"
chmod 644 "$dir/www/big.bin"
md5=$(md5sum "$dir/www/big.bin" | cut -c1-32)
port=$(bench_free_port)
bench_nginx "$dir" "127.0.0.1:$port"
url=http://127.0.0.1:$port/big.bin

bench_wine_prefix "$PWD/build/windows-bench/wineprefix"
bench_wine_start
winout="Z:${dir//\//\\}\\out"

run() { # one run of a tool: "wall cpu", its result checked
  local tool=$1 out=$dir/out/$1.bin
  rm -f "$out" "$out".*
  case $tool in
    vkget) bench_wine_measure "$dir/time" "$vkget" "$url" -o "$winout\\vkget.bin" --size "$((mib << 20))" ;;
    curl) bench_wine_measure "$dir/time" "$curl" -s --fail -o "$winout\\curl.bin" "$url" ;;
  esac
  [[ $(md5sum "$out" | cut -c1-32) == "$md5" ]] || { echo "wrong bytes from $tool" >&2; exit 1; }
  cat "$dir/time"
}
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
declare -A wall cpu
wall=([vkget]="" [curl]=""); cpu=([vkget]="" [curl]="")
echo "${mib} MiB from nginx on loopback under $(scripts/wine.sh --version 2>/dev/null), $rounds rounds"
# One untimed run of each first: the first start of a program in a Wine session
# also loads what the next ones find in memory.
run vkget >/dev/null
run curl >/dev/null
for ((r = 0; r < rounds; r++)); do
  order=(vkget curl)
  ((r % 2)) && order=(curl vkget)
  for tool in "${order[@]}"; do
    read -r w c <<<"$(run "$tool")"
    wall[$tool]+="$w "; cpu[$tool]+="$c "
    printf 'round %d %-6s wall %6ss  cpu %6ss\n' "$((r + 1))" "$tool" "$w" "$c"
  done
done
for tool in vkget curl; do
  # shellcheck disable=SC2086
  printf '%-6s median wall %6ss  cpu %6ss\n' "$tool.exe" "$(median ${wall[$tool]})" "$(median ${cpu[$tool]})"
done
# shellcheck disable=SC2086
printf 'vkget.exe / curl.exe: wall %.2f  cpu %.2f\n' \
  "$(echo "scale=3; $(median ${wall[vkget]}) / $(median ${wall[curl]})" | bc)" \
  "$(echo "scale=3; $(median ${cpu[vkget]}) / $(median ${cpu[curl]})" | bc)"
echo "MD5 of every result: $md5 (the served file's)"
