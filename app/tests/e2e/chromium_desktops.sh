#!/usr/bin/env bash
# As a user would, on two desktops: the real clipwarden switching the GNOME
# proxy setting through dconf, and headless Chromium, which follows that
# setting on GNOME-like desktops only.
#   - Budgie:GNOME: Chromium started without proxy options is captured, and
#     the window shows no hint.
#   - XFCE: the setting is switched all the same, Chromium goes direct, and
#     the window's status bar shows the proxy address. Chromium started with
#     the proxy auto-config rule the window recommends is captured; once
#     clipwarden has ended, the same Chromium command still loads the page,
#     directly.
#
#   chromium_desktops.sh CLIPWARDEN_BINARY [SCREENSHOT.png]
#
# Chromium sends loopback addresses to no proxy, whatever it is told, so the
# site is named clips.test: the script runs itself in a network namespace of
# its own (only a loopback interface) with a private /etc/hosts that maps the
# name to 127.0.0.1. Everything else lives in a temporary folder: settings,
# dconf's database, the session bus, Chromium's profile. Every process started
# here is ended by its PID.
set -euo pipefail

# shellcheck source=e2e_common.sh
source "$(dirname "$(realpath "$0")")/e2e_common.sh"
e2e_private_network "$@"
e2e_begin clipwarden-desktops "$@"

for tool in ip mount Xvfb dbus-daemon gsettings chromium ffmpeg import convert xwininfo python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing"
done

ip link set lo up
printf '127.0.0.1 localhost clips.test\n::1 localhost\n' >"$work/hosts"
mount --bind "$work/hosts" /etc/hosts

mkdir -p "$work"/{config/Clipwarden,data,cache,home,bin,runtime,site}
chmod 700 "$work/runtime"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"

proxy_port=$(free_port)
origin_port=$(free_port)
printf '[General]\nProxyPort=%s\nAutoStart=0\n' "$proxy_port" >"$work/config/Clipwarden/Clipwarden.conf"
site="http://clips.test:$origin_port/index.html"

ffmpeg -loglevel error -f lavfi -i testsrc=duration=2:size=160x120:rate=25 -c:v flv1 \
  "$work/site/clip.flv"
cat >"$work/site/index.html" <<HTML
<!doctype html>
<html><body>
<p id="state">loading</p>
<script>
fetch("clip.flv", {cache: "no-store"})
  .then(r => r.arrayBuffer())
  .then(b => { document.getElementById("state").textContent = "fetched " + b.byteLength; });
</script>
</body></html>
HTML
(cd "$work/site" && exec python3 -m http.server --bind 127.0.0.1 "$origin_port") \
  >"$work/origin.log" 2>&1 &
pids+=($!)
wait_for 10 listening "$origin_port" || fail "the origin did not start"

e2e_start_xvfb

# The session every program shares; dconf-service is started by the bus and
# keeps its database under the temporary XDG_CONFIG_HOME.
session=(HOME="$work/home" PATH="$work/bin:/usr/bin:/bin" DISPLAY="$display"
  XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
  XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_DIRS="$work/etc-xdg" XDG_DATA_DIRS=/usr/share)
exec 5>"$work/bus"
env -i "${session[@]}" dbus-daemon --session --nofork --address="unix:path=$work/runtime/bus" \
  --print-address=5 >"$work/dbus.log" 2>&1 &
pids+=($!)
exec 5>&-
wait_for 10 test -s "$work/bus" || fail "the session bus did not start"
session+=(DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$work/bus")")

desktop_proxy() {
  env -i "${session[@]}" gsettings get org.gnome.system.proxy mode
  env -i "${session[@]}" gsettings get org.gnome.system.proxy.http host
  env -i "${session[@]}" gsettings get org.gnome.system.proxy.http port
}

clipwarden_pid=
# start_clipwarden DESKTOP
start_clipwarden() {
  env -i "${session[@]}" XDG_CURRENT_DESKTOP="$1" QT_QPA_PLATFORM=xcb CLIPWARDEN_AUDIO_NULL=1 \
    "$binary" >>"$work/clipwarden.log" 2>&1 &
  clipwarden_pid=$!
  pids+=($clipwarden_pid)
  wait_for 20 listening "$proxy_port" || fail "clipwarden is not listening on $proxy_port"
  wait_for 10 bash -c "[[ \$(env -i ${session[*]@Q} gsettings get org.gnome.system.proxy mode) == \"'manual'\" ]]" ||
    fail "on $1 the desktop proxy setting was not switched"
  sleep 1  # the launch timer's hint, painted
}
stop_clipwarden() {
  kill -TERM "$clipwarden_pid"
  wait_for 20 bash -c "! kill -0 $clipwarden_pid 2>/dev/null" || fail "clipwarden did not end on SIGTERM"
  [[ "$(desktop_proxy | head -n1)" == "'none'" ]] || fail "the desktop proxy was not given back"
}

# browse DESKTOP CHROMIUM_OPTION...: loads the site in a fresh headless
# Chromium of that desktop; prints how the clip reached the origin: "proxy"
# (HTTP/1.0, as the proxy asks), "direct" (Chromium's own HTTP/1.1), or
# nothing.
browse() {
  local desktop=$1; shift
  local seen
  seen=$(wc -l <"$work/origin.log")
  rm -rf "$work/chromium"
  env -i "${session[@]}" XDG_CURRENT_DESKTOP="$desktop" timeout 90 chromium --headless \
    --no-sandbox --disable-gpu --disable-background-networking --disable-component-update \
    --disable-sync --no-first-run --disable-quic --user-data-dir="$work/chromium" "$@" \
    --virtual-time-budget=10000 --dump-dom "$site" >"$work/dom.html" 2>>"$work/chromium.log" ||
    fail "chromium failed on $desktop (see $work/chromium.log)"
  grep -q 'fetched [1-9]' "$work/dom.html" || fail "on $desktop the page did not fetch the clip"
  local fresh
  fresh=$(tail -n +"$((seen + 1))" "$work/origin.log")
  if grep -q '"GET /clip.flv HTTP/1.0"' <<<"$fresh"; then
    echo proxy
  elif grep -q '"GET /clip.flv HTTP/1.1"' <<<"$fresh"; then
    echo direct
  fi
}

# How many colours the status bar's second panel shows: one or two when it is
# empty, many when it holds text. Without a window manager the window is
# where its geometry says.
hint_colours() {
  local info x y width height
  info=$(xwininfo -display "$display" -name Clipwarden)
  x=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")
  y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
  width=$(sed -n 's/.*Width: *//p' <<<"$info")
  height=$(sed -n 's/.*Height: *//p' <<<"$info")
  # Right of the 120-wide count panel, short of the size grip, inside the 19-high bar.
  import -display "$display" -window root \
    -crop "$((width - 160))x13+$((x + 130))+$((y + height - 16))" +repage "$work/hint.png"
  convert "$work/hint.png" -format '%k' info:
}

# GNOME-like: Chromium follows the switched setting, and nothing is said.
start_clipwarden Budgie:GNOME
[[ "$(browse Budgie:GNOME)" == proxy ]] || fail "on Budgie:GNOME Chromium was not captured"
colours=$(hint_colours)
((colours <= 2)) || fail "on Budgie:GNOME the status bar shows a hint ($colours colours)"
stop_clipwarden

# XFCE: switched all the same, Chromium goes direct, and the window says so.
pac="data:,function FindProxyForURL(u,h){if(u.startsWith('http:'))return 'PROXY 127.0.0.1:$proxy_port; DIRECT';return 'DIRECT'}"
start_clipwarden XFCE
[[ "$(browse XFCE)" == direct ]] || fail "on XFCE Chromium did not go direct: the hint would be wrong"
colours=$(hint_colours)
((colours > 2)) || fail "on XFCE the status bar shows no hint ($colours colours)"
# The rule the window gives: captured while clipwarden runs...
[[ "$(browse XFCE --proxy-pac-url="$pac")" == proxy ]] ||
  fail "on XFCE Chromium with the recommended rule was not captured"
sleep 1
mkdir -p "$(dirname "$shot")"
import -display "$display" -window root "$shot"
stop_clipwarden
# ...and direct, not broken, once it has ended.
[[ "$(browse XFCE --proxy-pac-url="$pac")" == direct ]] ||
  fail "with clipwarden ended, Chromium with the recommended rule did not load the page directly"

echo "PASS: followed on Budgie:GNOME; hint and rule on XFCE, direct after the end; screenshot: $shot"
