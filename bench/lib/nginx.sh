# shellcheck shell=bash
# nginx for the benchmarks, set up as a speed-minded user would (sendfile, no
# access log, one worker): serves DIR/www on the addresses given, daemonised,
# its pid in DIR/nginx.pid (the caller's EXIT trap ends it). Sourced.
# bench_nginx DIR ADDR:PORT...
bench_nginx() {
  local dir=$1 listen="" address
  shift
  for address in "$@"; do listen+="listen $address; "; done
  mkdir -p "$dir/www" "$dir/tmp"
  chmod 755 "$dir" "$dir/www"  # nginx's worker may run as another user
  cat >"$dir/nginx.conf" <<CONF
daemon on; worker_processes 1; pid $dir/nginx.pid; error_log $dir/error.log;
events { worker_connections 1024; }
http { access_log off; sendfile on; client_body_temp_path $dir/tmp/b; proxy_temp_path $dir/tmp/p;
  fastcgi_temp_path $dir/tmp/f; uwsgi_temp_path $dir/tmp/u; scgi_temp_path $dir/tmp/s;
  server { $listen root $dir/www; } }
CONF
  /usr/sbin/nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log"
  sleep 0.3
}

# A TCP port free on loopback now.
bench_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
