# Sourced by the update benchmarks: nginx on loopback for them.
#   free_port                      prints a free loopback port
#   start_nginx PREFIX "SERVERS"   writes PREFIX/nginx.conf with the server
#                                  blocks (and directives) given, starts nginx
#                                  in the foreground as one process, sets
#                                  nginx_pid; every nginx started this way is
#                                  stopped when the script ends
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

start_nginx() {
  local prefix=$1 servers=$2
  rm -rf "$prefix"; mkdir -p "$prefix/logs" "$prefix/tmp"
  cat >"$prefix/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
error_log $prefix/logs/error.log;
pid $prefix/nginx.pid;
events { worker_connections 64; }
http {
  sendfile on;
  tcp_nopush off;
  keepalive_requests 1000000;
  keepalive_timeout 60s;
  client_body_temp_path $prefix/tmp; proxy_temp_path $prefix/tmp; fastcgi_temp_path $prefix/tmp;
  uwsgi_temp_path $prefix/tmp; scgi_temp_path $prefix/tmp;
  $servers
}
CONF
  /usr/sbin/nginx -p "$prefix" -c "$prefix/nginx.conf" &
  nginx_pid=$!
  nginx_pids+=("$nginx_pid")
  trap 'for p in "${nginx_pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done' EXIT
}
nginx_pids=()
