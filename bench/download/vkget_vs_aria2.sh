#!/usr/bin/env bash
# A 1 GiB file from nginx on loopback, fetched by vkget, by aria2c (-x10 -s10 -k1M)
# and by curl in the same run: wall time, CPU time and peak resident memory of
# each (median of the runs), and vkget's ratios to the other two. All traffic
# stays inside a network namespace of its own with only loopback up.
# Usage: bench/download/vkget_vs_aria2.sh [build dir] [MiB] [runs]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/default}
mib=${2:-1024}
runs=${3:-3}
if [[ -z "${VK_BENCH_IN_NETNS:-}" ]]; then
  flags=-n
  [[ $(id -u) -ne 0 ]] && flags=-rn
  exec env VK_BENCH_IN_NETNS=1 unshare $flags -- "$0" "$build" "$mib" "$runs"
fi
ip link set lo up

dir=$(mktemp -d)
trap 'kill $(cat "$dir/nginx.pid" 2>/dev/null) 2>/dev/null || true; rm -rf "$dir"' EXIT
mkdir -p "$dir/www" "$dir/tmp" "$dir/out"
chmod 755 "$dir" "$dir/www"  # nginx's worker may run as another user
head -c "$((mib << 20))" /dev/urandom >"$dir/www/big.bin"
chmod 644 "$dir/www/big.bin"
md5=$(md5sum "$dir/www/big.bin" | cut -c1-32)
port=18080
cat >"$dir/nginx.conf" <<CONF
daemon on; worker_processes 1; pid $dir/nginx.pid; error_log $dir/error.log;
events { worker_connections 1024; }
http { access_log off; sendfile on; client_body_temp_path $dir/tmp/b; proxy_temp_path $dir/tmp/p;
  fastcgi_temp_path $dir/tmp/f; uwsgi_temp_path $dir/tmp/u; scgi_temp_path $dir/tmp/s;
  server { listen 127.0.0.1:$port; root $dir/www; } }
CONF
/usr/sbin/nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log"
sleep 0.3
url="http://127.0.0.1:$port/big.bin"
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
declare -A wall cpu rss
for tool in vkget aria2c curl; do wall[$tool]=""; cpu[$tool]=""; rss[$tool]=""; done
for ((r = 0; r < runs; r++)); do
  for tool in vkget aria2c curl; do
    out="$dir/out/$tool.bin"
    case $tool in
      vkget) line=$(measure "$out" "$build/tools/vkget" "$url" -o "$out" --size "$((mib << 20))") ;;
      aria2c) line=$(measure "$out" aria2c -q -x10 -s10 -k1M --allow-overwrite=true --file-allocation=none \
                       --auto-file-renaming=false -d "$dir/out" -o aria2c.bin "$url") ;;
      curl) line=$(measure "$out" curl -s --fail -o "$out" "$url") ;;
    esac
    read -r w c m <<<"$line"
    wall[$tool]+="$w "; cpu[$tool]+="$c "; rss[$tool]+="$m "
  done
done
echo "${mib} MiB from nginx on loopback, median of $runs runs"
for tool in vkget aria2c curl; do
  # shellcheck disable=SC2086
  printf '%-7s wall %6ss  cpu %6ss  peak RSS %6s KiB\n' "$tool" "$(median ${wall[$tool]})" \
    "$(median ${cpu[$tool]})" "$(median ${rss[$tool]})"
done
for other in aria2c curl; do
  # shellcheck disable=SC2086
  printf 'vkget / %-6s wall %.2f  cpu %.2f  peak RSS %.2f\n' "$other" \
    "$(echo "scale=3; $(median ${wall[vkget]}) / $(median ${wall[$other]})" | bc)" \
    "$(echo "scale=3; $(median ${cpu[vkget]}) / $(median ${cpu[$other]})" | bc)" \
    "$(echo "scale=3; $(median ${rss[vkget]}) / $(median ${rss[$other]})" | bc)"
done
