#!/usr/bin/env bash
# As a user on a company network would: the web is reachable only through
# the network's proxy (Debian's tinyproxy; an nftables rule refuses every
# other connection to the site), and GNOME's setting names that proxy by
# hand with "use-same-proxy" on. While the real clipwarden captures, headless
# Chromium on GNOME loads an HTTPS page (a self-signed certificate, accepted
# with --ignore-certificate-errors) through that proxy, and plain HTTP
# through clipwarden and on to the same proxy.
#
#   https_behind_a_proxy.sh CLIPWARDEN_BINARY
#
# Chromium sends loopback addresses to no proxy, so the site is named
# secure.test: the script runs itself in a network namespace of its own with
# a private /etc/hosts. Everything else lives in a temporary folder; every
# process started here is ended by its PID.
set -euo pipefail

# shellcheck source=e2e_common.sh
source "$(dirname "$(realpath "$0")")/e2e_common.sh"
e2e_private_network "$@"
e2e_begin clipwarden-https "$@"

for tool in ip mount nft openssl tinyproxy Xvfb dbus-daemon gsettings chromium python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing"
done

ip link set lo up
ip addr add 127.0.0.3/8 dev lo 2>/dev/null || true
printf '127.0.0.1 localhost secure.test plain.test\n::1 localhost\n' >"$work/hosts"
mount --bind "$work/hosts" /etc/hosts

mkdir -p "$work"/{config/Clipwarden,data,cache,home,bin,runtime,site}
chmod 700 "$work/runtime"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"

proxy_port=$(free_port)
secure_port=$(free_port)
plain_port=$(free_port)
parent_port=$(free_port)
printf '[General]\nProxyPort=%s\nAutoStart=0\n' "$proxy_port" >"$work/config/Clipwarden/Clipwarden.conf"

# The sites: HTTPS with a self-signed certificate, and plain HTTP.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=secure.test \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
printf '<!doctype html><p id="state">secure page loaded</p>\n' >"$work/site/index.html"
cat >"$work/https.py" <<PY
import http.server, ssl
server = http.server.HTTPServer(("127.0.0.1", $secure_port),
    lambda *a: http.server.SimpleHTTPRequestHandler(*a, directory="$work/site"))
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain("$work/cert.pem", "$work/key.pem")
server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
PY
python3 "$work/https.py" >"$work/secure.log" 2>&1 &
pids+=($!)
(cd "$work/site" && exec python3 -m http.server --bind 127.0.0.1 "$plain_port") >"$work/plain.log" 2>&1 &
pids+=($!)
wait_for 10 listening "$secure_port" || fail "the HTTPS site did not start"
wait_for 10 listening "$plain_port" || fail "the HTTP site did not start"

# The network's proxy, whose own connections come from 127.0.0.3, and the
# rule that makes it the only way to the sites.
printf 'Port %s\nListen 127.0.0.1\nBind 127.0.0.3\nTimeout 30\nMaxClients 20\nLogLevel Info\nLogFile "%s"\n' \
  "$parent_port" "$work/tinyproxy.log" >"$work/tinyproxy.conf"
tinyproxy -d -c "$work/tinyproxy.conf" >"$work/tinyproxy.out" 2>&1 &
pids+=($!)
wait_for 10 listening "$parent_port" || fail "tinyproxy did not start"
nft -f - <<NFT
table inet only_through_parent {
  chain input {
    type filter hook input priority 0; policy accept;
    tcp dport { $secure_port, $plain_port } ip saddr != 127.0.0.3 reject with tcp reset
  }
}
NFT
! listening "$secure_port" || fail "the HTTPS site is reachable directly"

e2e_start_xvfb

session=(HOME="$work/home" PATH="$work/bin:/usr/bin:/bin:/usr/sbin" DISPLAY="$display"
  XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
  XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_DIRS="$work/etc-xdg" XDG_DATA_DIRS=/usr/share
  XDG_CURRENT_DESKTOP=GNOME)
exec 5>"$work/bus"
env -i "${session[@]}" dbus-daemon --session --nofork --address="unix:path=$work/runtime/bus" \
  --print-address=5 >"$work/dbus.log" 2>&1 &
pids+=($!)
exec 5>&-
wait_for 10 test -s "$work/bus" || fail "the session bus did not start"
session+=(DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$work/bus")")
gs() { env -i "${session[@]}" gsettings "$@"; }

# The user's setting: the network's proxy for every protocol, as GNOME's
# Settings writes it (Chromium reads the HTTPS entry and ignores
# use-same-proxy; GIO programs honour that key).
for protocol in http https; do
  gs set org.gnome.system.proxy.$protocol host 127.0.0.1
  gs set org.gnome.system.proxy.$protocol port "$parent_port"
done
gs set org.gnome.system.proxy use-same-proxy true
gs set org.gnome.system.proxy ignore-hosts "['localhost']"
gs set org.gnome.system.proxy mode manual

# load URL: the page's text as headless Chromium on GNOME renders it.
load() {
  rm -rf "$work/chromium"
  env -i "${session[@]}" timeout 90 chromium --headless --no-sandbox --disable-gpu \
    --disable-background-networking --disable-component-update --disable-sync --no-first-run \
    --disable-quic --ignore-certificate-errors --user-data-dir="$work/chromium" \
    --virtual-time-budget=5000 --dump-dom "$1" 2>>"$work/chromium.log" || true
}
[[ "$(load "https://secure.test:$secure_port/")" == *"secure page loaded"* ]] ||
  fail "before capturing, HTTPS did not load through the network's proxy"

env -i "${session[@]}" QT_QPA_PLATFORM=xcb CLIPWARDEN_AUDIO_NULL=1 "$binary" >"$work/clipwarden.log" 2>&1 &
clipwarden_pid=$!
pids+=($clipwarden_pid)
wait_for 20 listening "$proxy_port" || fail "clipwarden is not listening on $proxy_port"
wait_for 10 bash -c "[[ \$(env -i ${session[*]@Q} gsettings get org.gnome.system.proxy.http host) == \"'127.0.0.1'\" && \$(env -i ${session[*]@Q} gsettings get org.gnome.system.proxy.http port) == $proxy_port ]]" ||
  fail "the desktop proxy setting was not switched"
echo "while capturing: https $(gs get org.gnome.system.proxy.https host):$(gs get org.gnome.system.proxy.https port)," \
  "use-same-proxy $(gs get org.gnome.system.proxy use-same-proxy)"

seen=$(grep -c 'CONNECT' "$work/tinyproxy.log" || true)
[[ "$(load "https://secure.test:$secure_port/")" == *"secure page loaded"* ]] ||
  fail "while capturing, HTTPS did not load"
(($(grep -c 'CONNECT' "$work/tinyproxy.log") > seen)) || fail "HTTPS did not go through the network's proxy"
[[ "$(load "http://plain.test:$plain_port/index.html")" == *"secure page loaded"* ]] ||
  fail "while capturing, plain HTTP did not load"
# Clipwarden asks the parent in HTTP/1.0 with the absolute URL; Chromium
# itself would speak HTTP/1.1.
grep -q "GET http://plain.test:$plain_port/index.html HTTP/1.0" "$work/tinyproxy.log" ||
  fail "plain HTTP did not go through clipwarden and on to the network's proxy"

kill -TERM "$clipwarden_pid"
wait_for 20 bash -c "! kill -0 $clipwarden_pid 2>/dev/null" || fail "clipwarden did not end on SIGTERM"
[[ "$(gs get org.gnome.system.proxy use-same-proxy)" == true &&
  "$(gs get org.gnome.system.proxy.http port)" == "$parent_port" ]] ||
  fail "the user's setting did not come back"
echo "PASS: HTTPS and plain HTTP load through the network's proxy while capturing"
