#!/usr/bin/env bash
# Seeds a demo member for the proxy server and starts QKProxyServer on it,
# listening on high ports of every address (reachable at 127.0.0.1).
#
#   proxy/server/demo.sh [BIN_DIR]        BIN_DIR: the built programs (build/bin)
#
# The member is $QK_MACHINE (default build/demo-machine). The relays' servers
# come from QK_DEMO_SMTP_SERVER, QK_DEMO_POP3_SERVER, QK_DEMO_NNTP_SERVER and
# the secure ones from QK_DEMO_SSMTP_SERVER, QK_DEMO_SPOP3_SERVER,
# QK_DEMO_SNNTP_SERVER (a relay without one is not opened). QK_DEMO_TRACING
# sets the trace level (default 1; 100 traces every read and send).
# QK_DEMO_DIALUP names a dial-up entry: the member gets it in its phone book
# with a simulated line that takes QK_DEMO_DIAL_SECONDS (default 5) clock
# seconds to dial, and the proxy starts with -d "<entry>", dialling when the
# first browser comes; meanwhile browsers get the status page.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
bin=$(cd "${1:-$top/build/bin}" && pwd)
export QK_MACHINE="${QK_MACHINE:-$top/build/demo-machine}"
reg="$bin/qkreg"
key='HKLM\Software\Varko\Pelmor\Components\ProxyServer'

"$reg" set 'HKLM\Software\Varko\Pelmor\Configuration' RootDirectory 'C:\Pelmor' >/dev/null
root_c=$(sed -n 's/^C=//p' "$QK_MACHINE/machine.ini" | head -1)
case "$root_c" in /*) ;; *) root_c="$QK_MACHINE/$root_c" ;; esac
mkdir -p "$root_c/Pelmor/Proxy"
# The files the program finds in its folder (the status page fragments).
while read -r name folder; do
  case "$name" in ''|'#'*) continue ;; esac
  mkdir -p "$root_c/Pelmor/$folder"
  cp "$bin/$name" "$root_c/Pelmor/$folder/$name"
done <"$top/proxy/server/install-image.txt"

set_value() { "$reg" set "$key" "$1" "$2" >/dev/null; }
"$reg" set "$key" Tracing dword "${QK_DEMO_TRACING:-1}" >/dev/null
set_value HttpPort 8080
set_value SmtpPort 2525
set_value Pop3Port 2110
set_value NntpPort 2119
set_value FtpPort 2121
set_value HttpSPort 8443
set_value SSmtpPort 2465
set_value SPop3Port 2995
set_value SNntpPort 2563
set_value DialupInactivityTimeout 20
set_value SocketInactivityTimeout 180
set_value ConnectionRetryLimit 3
set_value ConnectionRetryTimer 5
for pair in SmtpServer:QK_DEMO_SMTP_SERVER:127.0.0.1 Pop3Server:QK_DEMO_POP3_SERVER:127.0.0.1 \
            NntpServer:QK_DEMO_NNTP_SERVER:127.0.0.1 SsmtpServer:QK_DEMO_SSMTP_SERVER: \
            Spop3Server:QK_DEMO_SPOP3_SERVER: SnntpServer:QK_DEMO_SNNTP_SERVER:; do
  IFS=: read -r value var default <<<"$pair"
  server="${!var:-$default}"
  if [ -n "$server" ]; then set_value "$value" "$server"; else "$reg" delete "$key" "$value" >/dev/null 2>&1 || true; fi
done

dial=()
entry="${QK_DEMO_DIALUP:-}"
if [ -n "$entry" ]; then
  mkdir -p "$QK_MACHINE/ras"
  if ! grep -qixF "[$entry]" "$QK_MACHINE/ras/rasphone.pbk" 2>/dev/null; then
    printf '[%s]\r\nPhoneNumber=5550100\r\nCallbackNumber=\r\nUserName=member\r\nDomain=\r\n' "$entry" \
      >>"$QK_MACHINE/ras/rasphone.pbk"
  fi
  if ! grep -qixF "[$entry]" "$QK_MACHINE/ras/line.ini" 2>/dev/null; then
    printf '[%s]\r\ndialtime=%d\r\nauthtime=1000\r\n' "$entry" "$(( ${QK_DEMO_DIAL_SECONDS:-5} * 1000 ))" \
      >>"$QK_MACHINE/ras/line.ini"
  fi
  # The quotes inside the shell's stand as typed: -d "<entry>".
  dial=(-d "\"$entry\"")
fi

log="$QK_MACHINE/QKProxyServer.out"
nohup "$bin/QKProxyServer" "${dial[@]}" >"$log" 2>&1 </dev/null &
pid=$!
for _ in $(seq 1 100); do
  if ss -ltnp 2>/dev/null | grep ':2525 ' | grep -q "pid=$pid,"; then break; fi
  if ! kill -0 "$pid" 2>/dev/null; then
    status=0; wait "$pid" || status=$?
    if [ "$status" -eq 1 ]; then
      echo "QKProxyServer did not start: one already runs on $QK_MACHINE (its window is there)" >&2
    else
      echo "QKProxyServer ended at start-up with status $status (output in $log)" >&2
    fi
    exit 1
  fi
  sleep 0.1
done

listening() { ss -ltnp 2>/dev/null | grep ":$1 " | grep -q "pid=$pid,"; }
echo "QKProxyServer runs (pid $pid) on the demo member $QK_MACHINE, listening on:"
while IFS='|' read -r port what; do
  if listening "$port"; then printf '  127.0.0.1:%-5s %s\n' "$port" "$what"; fi
done <<LIST
8080|HTTP proxy       (try: curl -x http://127.0.0.1:8080 http://<a web server>/)
8443|HTTPS tunnel     (CONNECT through 127.0.0.1:8443)
2121|FTP gateway      (try: curl -x http://127.0.0.1:2121 ftp://<an FTP server>/)
2525|SMTP relay    -> ${QK_DEMO_SMTP_SERVER:-127.0.0.1}:25
2110|POP3 relay    -> ${QK_DEMO_POP3_SERVER:-127.0.0.1}:110
2119|NNTP relay    -> ${QK_DEMO_NNTP_SERVER:-127.0.0.1}:119
2465|secure SMTP   -> ${QK_DEMO_SSMTP_SERVER:-}:465
2995|secure POP3   -> ${QK_DEMO_SPOP3_SERVER:-}:995
2563|secure NNTP   -> ${QK_DEMO_SNNTP_SERVER:-}:563
LIST
if [ -n "$entry" ]; then
  echo "Dial-up entry \"$entry\": dialled when the first browser comes; until the line is up a GET gets the status page."
fi
cat <<TEXT
Trace: $root_c/Pelmor/Proxy/proxyserver.txt (written out when it stops)
Stop:  kill $pid        (closes its window: statistics go to the trace, exit 0)
TEXT
