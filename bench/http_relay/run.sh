#!/usr/bin/env bash
# HTTP proxy benchmark on loopback, in one go: nginx direct, then through
# QKProxyServer, tinyproxy, squid and privoxy (each with a config of its own
# here, open to loopback only), under wrk with the absolute URL in the request
# line. Prints requests per second, latency and peak memory for 1 KiB and
# 1 MiB objects at 64 connections, the ratio of ours to each peer, and the
# proxy's memory with 1000 idle keep-alive browser connections. It reports;
# it asserts nothing.
#
#   bench/http_relay/run.sh [BIN_DIR]    BIN_DIR: the built programs (build/bin)
#   DURATION=10 CONNECTIONS=64 THREADS=4 ORIGIN_WORKERS=4 bench/http_relay/run.sh
#
# The origin must not be what is measured. With two nginx workers it is the
# bottleneck on 1 MiB objects: "direct" is then the ceiling, and a proxy that
# reads its origin socket in small steps (keeping the origin's send window
# closed, so the origin's transmit work runs on the proxy's CPU) "beats"
# direct. Each worker also accepts one connection per turn of its loop while
# it writes whole responses, so at 256 connections new connections wait
# seconds in its accept queue, direct or not: each worker gets a listen socket
# of its own (reuseport) and takes every pending connection at once.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
bin=$(cd "${1:-$top/build/bin}" && pwd)
duration=${DURATION:-10}
conns=${CONNECTIONS:-64}
threads=${THREADS:-4}
origin_workers=${ORIGIN_WORKERS:-4}
"$top/scripts/install-deps" nginx wrk tinyproxy squid privoxy >/dev/null

work=$(mktemp -d /tmp/qk-http-bench.XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ulimit -n 8192 2>/dev/null || true

ORIGIN=28090 OURS=28091 TINY=28092 SQUID=28093 PRIVOXY=28094

# Origin ------------------------------------------------------------------
mkdir -p "$work/www"
head -c 1024 /dev/urandom >"$work/www/1k.bin"
head -c 1048576 /dev/urandom >"$work/www/1m.bin"
cat >"$work/nginx.conf" <<CONF
daemon off; worker_processes $origin_workers; pid $work/nginx.pid; error_log $work/nginx.err;
events { worker_connections 4096; multi_accept on; }
http { access_log off; keepalive_requests 1000000; keepalive_timeout 300;
  client_body_temp_path $work; proxy_temp_path $work; fastcgi_temp_path $work;
  uwsgi_temp_path $work; scgi_temp_path $work;
  server { listen 127.0.0.1:$ORIGIN reuseport; root $work/www; } }
CONF
nginx -c "$work/nginx.conf" -p "$work" & pids+=($!)

# QKProxyServer on a member of its own -------------------------------------
export QK_MACHINE="$work/member"
reg="$bin/qkreg"
key='HKLM\Software\Varko\Pelmor\Components\ProxyServer'
"$reg" set 'HKLM\Software\Varko\Pelmor\Configuration' RootDirectory 'C:\Pelmor' >/dev/null
root_c=$(sed -n 's/^C=//p' "$QK_MACHINE/machine.ini" | head -1)
case "$root_c" in /*) ;; *) root_c="$QK_MACHINE/$root_c" ;; esac
mkdir -p "$root_c/Pelmor/Proxy"
"$reg" set "$key" Tracing dword 1 >/dev/null
for v in "HttpPort $OURS" "HttpSPort 28095" "FtpPort 28096" "SocketInactivityTimeout 600"; do
  set -- $v; "$reg" set "$key" "$1" "$2" >/dev/null
done
"$bin/QKProxyServer" >"$work/ours.out" 2>&1 </dev/null & ours=$!; pids+=($ours)

# Peers -------------------------------------------------------------------
have() { command -v "$1" >/dev/null 2>&1; }
declare -A peer_pid
if have tinyproxy; then
  cat >"$work/tinyproxy.conf" <<CONF
Port $TINY
Listen 127.0.0.1
Allow 127.0.0.1
Timeout 600
MaxClients 2000
LogLevel Critical
PidFile "$work/tinyproxy.pid"
CONF
  tinyproxy -d -c "$work/tinyproxy.conf" >"$work/tinyproxy.out" 2>&1 & peer_pid[tinyproxy]=$!; pids+=($!)
fi
if have squid; then
  mkdir -p "$work/squid" && chmod 777 "$work/squid"
  cat >"$work/squid.conf" <<CONF
http_port 127.0.0.1:$SQUID
acl local src 127.0.0.1/32
http_access allow local
http_access deny all
cache deny all
cache_mem 8 MB
access_log none
cache_log $work/squid/cache.log
pid_filename $work/squid/squid.pid
coredump_dir $work/squid
max_filedescriptors 8192
shutdown_lifetime 1 seconds
CONF
  squid -N -f "$work/squid.conf" >"$work/squid.out" 2>&1 & peer_pid[squid]=$!; pids+=($!)
fi
if have privoxy || [ -x /usr/sbin/privoxy ]; then
  mkdir -p "$work/privoxy"
  cat >"$work/privoxy.conf" <<CONF
confdir $work/privoxy
listen-address 127.0.0.1:$PRIVOXY
toggle 0
enable-remote-toggle 0
keep-alive-timeout 300
connection-sharing 1
max-client-connections 2000
CONF
  /usr/sbin/privoxy --no-daemon "$work/privoxy.conf" >"$work/privoxy.out" 2>&1 & peer_pid[privoxy]=$!; pids+=($!)
fi

wait_port() { for _ in $(seq 1 100); do (exec 3<>/dev/tcp/127.0.0.1/$1) 2>/dev/null && return 0; sleep 0.1; done; return 1; }
wait_port $ORIGIN || { echo "nginx did not start" >&2; exit 1; }
wait_port $OURS || { echo "QKProxyServer did not start" >&2; cat "$work/ours.out" >&2; exit 1; }

cat >"$work/abs.lua" <<'LUA'
-- The absolute URL in the request line, as a browser sends it to a proxy.
local target = os.getenv("TARGET")
request = function() return wrk.format("GET", target) end
LUA

peak_kb() { awk '/VmHWM/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
rss_kb() { awk '/VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
# The proxy's process: the one listening on the port.
pid_on() { ss -ltnp 2>/dev/null | awk -v p=":$1" '$4 ~ p"$" {print}' | sed -n 's/.*pid=\([0-9]*\).*/\1/p' | head -1; }

declare -A rps lat mem
run() {  # name port object
  local name=$1 port=$2 obj=$3 out
  if [ "$name" = direct ]; then
    out=$(wrk -t"$threads" -c"$conns" -d"${duration}s" --latency "http://127.0.0.1:$ORIGIN/$obj" 2>&1)
  else
    out=$(TARGET="http://127.0.0.1:$ORIGIN/$obj" wrk -t"$threads" -c"$conns" -d"${duration}s" --latency \
      -s "$work/abs.lua" "http://127.0.0.1:$port" 2>&1)
  fi
  rps[$name,$obj]=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  lat[$name,$obj]=$(awk '/^ +50%/ {a=$2} /^ +99%/ {b=$2} END {print a "/" b}' <<<"$out")
  local errs; errs=$(grep -E "Non-2xx|Socket errors" <<<"$out" | tr -s ' ' | tr '\n' ' ' || true)
  [ -n "$errs" ] && echo "  $name $obj: $errs" >&2
  local p; p=$(pid_on "$port"); mem[$name,$obj]=$([ -n "$p" ] && peak_kb "$p" || echo -)
}

names=(direct ours)
declare -A port_of=([direct]=$ORIGIN [ours]=$OURS [tinyproxy]=$TINY [squid]=$SQUID [privoxy]=$PRIVOXY)
for n in tinyproxy squid privoxy; do
  if [ -n "${peer_pid[$n]:-}" ] && wait_port "${port_of[$n]}"; then names+=($n); else echo "  $n: not available" >&2; fi
done

for obj in 1k.bin 1m.bin; do
  for n in "${names[@]}"; do run "$n" "${port_of[$n]}" "$obj"; done
done

printf '\n%-10s %14s %16s %12s %14s %16s %12s\n' proxy "1KiB req/s" "p50/p99" "peak KiB" "1MiB req/s" "p50/p99" "peak KiB"
for n in "${names[@]}"; do
  printf '%-10s %14s %16s %12s %14s %16s %12s\n' "$n" "${rps[$n,1k.bin]}" "${lat[$n,1k.bin]}" "${mem[$n,1k.bin]}" \
    "${rps[$n,1m.bin]}" "${lat[$n,1m.bin]}" "${mem[$n,1m.bin]}"
done
echo
for n in "${names[@]}"; do
  [ "$n" = ours ] && continue
  printf 'ours / %-10s 1KiB %6s   1MiB %6s\n' "$n" \
    "$(awk -v a="${rps[ours,1k.bin]}" -v b="${rps[$n,1k.bin]}" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}')" \
    "$(awk -v a="${rps[ours,1m.bin]}" -v b="${rps[$n,1m.bin]}" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}')"
done

# 1000 idle keep-alive browser connections, each after one request.
idle() {  # port
  python3 - "$1" "$ORIGIN" <<'PY'
import socket, sys, time
port, origin = int(sys.argv[1]), int(sys.argv[2])
req = b"GET http://127.0.0.1:%d/1k.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % origin
socks = []
for i in range(1000):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.sendall(req)
    got = b""
    while b"\r\n\r\n" not in got or len(got) < got.index(b"\r\n\r\n") + 4 + 1024:
        d = s.recv(65536)
        if not d:
            break
        got += d
    socks.append(s)
print("open", flush=True)
sys.stdin.readline()
PY
}
echo
for n in ours "${names[@]:2}"; do
  p=$(pid_on "${port_of[$n]}"); [ -z "$p" ] && continue
  before=$(rss_kb "$p")
  coproc IDLE { idle "${port_of[$n]}"; }
  read -r -t 120 line <&"${IDLE[0]}" || line=failed
  after=$(rss_kb "$p")
  echo >&"${IDLE[1]}" || true
  wait "$IDLE_PID" 2>/dev/null || true
  printf '%-10s RSS before %8s KiB, with 1000 idle keep-alive connections %8s KiB (%s)\n' "$n" "$before" "$after" "$line"
done
