# Shared by the benchmarks: a loopback nginx that serves a benchmark's stand-in files.
# Source this file, then:
#   start_nginx WORK PORT <<'LOCATIONS' ... LOCATIONS
# writes WORK/nginx.conf (logs, pid and temp files under WORK) with one server on
# 127.0.0.1:PORT holding the location blocks read from standard input, starts nginx in the
# background, stops it when the script exits, and waits until it answers.
# With TLS_PORT set, a second server on 127.0.0.1:TLS_PORT holds the same locations over
# TLS with HTTP/2 offered, under a throwaway certificate for 127.0.0.1 made here:
# WORK/tls/cert.pem is what its clients are to trust.

start_nginx() {
  local work=$1 port=$2 nginx_bin locations
  nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
  mkdir -p "$work/tmp"
  locations=$(cat)
  if [ -n "${TLS_PORT:-}" ]; then
    mkdir -p "$work/tls"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
      -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
      -keyout "$work/tls/key.pem" -out "$work/tls/cert.pem" 2>/dev/null
  fi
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
    printf '%s\n  }\n' "$locations"
    if [ -n "${TLS_PORT:-}" ]; then
      cat <<CONF
  server {
    listen 127.0.0.1:$TLS_PORT ssl http2;
    ssl_certificate $work/tls/cert.pem;
    ssl_certificate_key $work/tls/key.pem;
CONF
      printf '%s\n  }\n' "$locations"
    fi
    printf '}\n'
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
