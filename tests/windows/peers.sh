#!/usr/bin/env bash
# The Linux peers of the Windows tests, started outside Wine by a CTest fixture:
# nginx and vk_faultserver (built here with the host's compiler) serving one file
# of random bytes on loopback. Their addresses are fixed by the build and given
# to the tests in the environment.
# Usage: peers.sh start DIR SIZE_BYTES NGINX_PORT FAULT_PORT SOURCE_DIR | peers.sh stop DIR
set -euo pipefail
action=$1
dir=$2

stop_peers() {
  for pidfile in "$dir/nginx.pid" "$dir/faultserver.pid"; do
    if [[ -f $pidfile ]]; then
      kill -TERM "$(cat "$pidfile")" 2>/dev/null || true
      rm -f "$pidfile"
    fi
  done
}

if [[ $action == stop ]]; then
  stop_peers
  exit 0
fi

size=$3
nginx_port=$4
fault_port=$5
source_dir=$6
stop_peers
mkdir -p "$dir/www" "$dir/tmp"
if [[ ! -f $dir/www/file.bin || $(stat -c %s "$dir/www/file.bin") != "$size" ]]; then
  head -c "$size" /dev/urandom >"$dir/www/file.bin"
fi
md5sum "$dir/www/file.bin" | cut -c1-32 >"$dir/file.md5"

cat >"$dir/nginx.conf" <<CONF
daemon on;
worker_processes 1;
error_log $dir/nginx.err;
pid $dir/nginx.pid;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $dir/tmp; proxy_temp_path $dir/tmp; fastcgi_temp_path $dir/tmp;
  uwsgi_temp_path $dir/tmp; scgi_temp_path $dir/tmp;
  server { listen 127.0.0.1:$nginx_port; root $dir/www; }
}
CONF
nginx=$(command -v nginx || echo /usr/sbin/nginx)
"$nginx" -c "$dir/nginx.conf"

faultserver=$dir/vk_faultserver
if [[ ! -x $faultserver || $source_dir/tools/faultserver/FaultOrigin.cpp -nt $faultserver ]]; then
  g++ -std=c++20 -O2 -pthread "$source_dir/tools/faultserver/FaultOrigin.cpp" -o "$faultserver"
fi
rm -f "$dir/faultserver.out"
# Its output goes to a file: CTest waits for every holder of the test's pipes.
"$faultserver" "$dir/www/file.bin" "$fault_port" 0.2 "$(date +%s)" 127.0.0.1 >"$dir/faultserver.out" 2>&1 </dev/null &
echo $! >"$dir/faultserver.pid"
for _ in $(seq 200); do
  grep -q '^ready' "$dir/faultserver.out" 2>/dev/null && exit 0
  sleep 0.05
done
echo "peers.sh: vk_faultserver did not start" >&2
exit 1
