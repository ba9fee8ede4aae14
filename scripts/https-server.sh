# Sourced by the demo and the benchmarks: a test CA and nginx serving a folder
# over HTTPS (HTTP/2 offered) and plain HTTP on 127.0.0.1. Defines:
#   make_tls DIR [IP]       CA and server certificate for IP (127.0.0.1) in DIR (kept if present)
#   nginx_conf DIR ROOT IP HTTPS_PORT HTTP_PORT LOG_FORMAT [DIRECTIVES]
#                           writes DIR/nginx.conf: nginx in the foreground serving ROOT on IP,
#                           logging LOG_FORMAT to DIR/access.log, DIRECTIVES added to its http block
#   start_https ROOT DIR    nginx for ROOT with its files in DIR; sets HTTPS_PORT, HTTPS_PID,
#                           HTTPS_URL, HTTPS_CA, HTTP_URL and HTTPS_LOG (access log: URI,
#                           status and bytes sent per line)
#   stop_https              stops that nginx by its PID
make_tls() {
  local dir=$1 ip=${2:-127.0.0.1}
  mkdir -p "$dir"
  [ -f "$dir/ca.pem" ] && return 0
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 -subj "/CN=Vantorra test CA" \
    -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$ip" \
    -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
  printf 'subjectAltName=IP:%s,DNS:localhost\n' "$ip" >"$dir/ext.cnf"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial -days 30 \
    -extfile "$dir/ext.cnf" -out "$dir/server.pem" 2>/dev/null
}

free_port() {
  local p=$1
  while (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; do p=$((p + 1)); done
  echo "$p"
}

nginx_conf() {
  local dir=$1 root=$2 ip=$3 https_port=$4 http_port=$5 format=$6 directives=${7:-}
  mkdir -p "$dir/tmp"
  cat >"$dir/nginx.conf" <<CONF
daemon off;
master_process off;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 1024; }
http {
  log_format bytes '$format';
  access_log $dir/access.log bytes;
  client_body_temp_path $dir/tmp;
  proxy_temp_path $dir/tmp;
  fastcgi_temp_path $dir/tmp;
  uwsgi_temp_path $dir/tmp;
  scgi_temp_path $dir/tmp;
  types { application/json json; }
  default_type application/octet-stream;
  keepalive_requests 1000000;
  http2_max_requests 1000000;
  $directives
  server {
    listen $ip:$https_port ssl http2;
    listen $ip:$http_port;
    ssl_certificate $dir/tls/server.pem;
    ssl_certificate_key $dir/tls/server.key;
    root $root;
  }
}
CONF
}

start_https() {
  local root=$1 dir=$2 http_port
  make_tls "$dir/tls"
  HTTPS_PORT=$(free_port "${HTTPS_PORT:-8443}")
  http_port=$(free_port $((HTTPS_PORT + 1)))
  nginx_conf "$dir" "$root" 127.0.0.1 "$HTTPS_PORT" "$http_port" '$request_uri $status $bytes_sent'
  /usr/sbin/nginx -c "$dir/nginx.conf" -p "$dir" 2>>"$dir/error.log" &
  HTTPS_PID=$!
  local i
  for i in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$HTTPS_PORT") 2>/dev/null && break
    sleep 0.05
  done
  HTTPS_URL=https://127.0.0.1:$HTTPS_PORT
  HTTPS_CA=$dir/tls/ca.pem
  HTTP_URL=http://127.0.0.1:$http_port
  HTTPS_LOG=$dir/access.log
}

stop_https() {
  [ -n "${HTTPS_PID:-}" ] || return 0
  kill "$HTTPS_PID" 2>/dev/null || true
  wait "$HTTPS_PID" 2>/dev/null || true
  HTTPS_PID=
}
