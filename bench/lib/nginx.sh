# Shared by the benchmarks: a loopback nginx that serves a benchmark's stand-in files.
# Source this file, then:
#   start_nginx WORK PORT <<'LOCATIONS' ... LOCATIONS
# writes WORK/nginx.conf (logs, pid and temp files under WORK) with one server on
# 127.0.0.1:PORT holding the location blocks read from standard input, starts nginx in the
# background, stops it when the script exits, and waits until it answers.

start_nginx() {
  local work=$1 port=$2 nginx_bin
  nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
  mkdir -p "$work/tmp"
  {
    cat <<CONF
worker_processes 4;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  client_body_temp_path $work/tmp/body;
  proxy_temp_path $work/tmp/proxy;
  fastcgi_temp_path $work/tmp/fastcgi;
  uwsgi_temp_path $work/tmp/uwsgi;
  scgi_temp_path $work/tmp/scgi;
  server {
    listen 127.0.0.1:$port;
CONF
    cat
    printf '  }\n}\n'
  } >"$work/nginx.conf"
  "$nginx_bin" -c "$work/nginx.conf" -p "$work" &
  nginx_pid=$!
  trap 'kill "$nginx_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 50); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" && return 0
    sleep 0.1
  done
  echo "nginx did not start (see $work/nginx-error.log)" >&2
  return 1
}
