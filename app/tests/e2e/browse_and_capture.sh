#!/usr/bin/env bash
# As a user would: the real clipwarden on its own X server, headless Chromium
# browsing through its proxy a local page that links and fetches an FLV file.
# Passes when the FLV went through the proxy and the window changed (the row
# and the count); the screenshot of the window is left for a person to look at.
#
#   browse_and_capture.sh CLIPWARDEN_BINARY [SCREENSHOT.png]
#
# Everything runs in a temporary folder: settings, GSettings (key file), the
# runtime lock, Chromium's profile. Only loopback addresses are used. Every
# process started here is ended by its PID.
set -euo pipefail

# shellcheck source=e2e_common.sh
source "$(dirname "$(realpath "$0")")/e2e_common.sh"
e2e_begin clipwarden-e2e "$@"

for tool in Xvfb chromium ffmpeg import compare python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing (apt-get install xvfb chromium ffmpeg imagemagick)"
done

mkdir -p "$work"/{config/Clipwarden,data,cache,home,bin,runtime,site,chromium}
chmod 700 "$work/runtime"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"

proxy_port=$(free_port)
origin_port=$(free_port)
printf '[General]\nProxyPort=%s\nAutoStart=0\n' "$proxy_port" >"$work/config/Clipwarden/Clipwarden.conf"

# The site: a page that links the clip and fetches it itself.
ffmpeg -loglevel error -f lavfi -i testsrc=duration=3:size=320x240:rate=25 \
  -f lavfi -i sine=frequency=440:duration=3 -c:v flv1 -c:a libmp3lame -ar 44100 \
  "$work/site/clip.flv"
cat >"$work/site/index.html" <<HTML
<!doctype html>
<html><body>
<p><a href="clip.flv">A clip</a></p>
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

env -i HOME="$work/home" PATH="$work/bin:/usr/bin:/bin" DISPLAY="$display" \
  XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_DIRS="$work/etc-xdg" \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" \
  GSETTINGS_BACKEND=keyfile XDG_CURRENT_DESKTOP=GNOME \
  QT_QPA_PLATFORM=xcb CLIPWARDEN_AUDIO_NULL=1 \
  "$binary" >"$work/clipwarden.log" 2>&1 &
clipwarden_pid=$!
pids+=($clipwarden_pid)
wait_for 20 listening "$proxy_port" || fail "clipwarden is not listening on $proxy_port"
sleep 1
import -display "$display" -window root "$work/before.png"

# Chromium keeps loopback addresses off the proxy unless told otherwise.
timeout 90 chromium --headless --no-sandbox --disable-gpu --disable-background-networking \
  --disable-component-update --disable-sync --no-first-run --disable-quic \
  --user-data-dir="$work/chromium" \
  --proxy-server="http://127.0.0.1:$proxy_port" --proxy-bypass-list='<-loopback>' \
  --virtual-time-budget=10000 --dump-dom "http://127.0.0.1:$origin_port/index.html" \
  >"$work/dom.html" 2>"$work/chromium.log" || fail "chromium failed (see $work/chromium.log)"

grep -q 'fetched [1-9]' "$work/dom.html" || fail "the page did not fetch the clip"
# The proxy asks the origin in HTTP/1.0; Chromium itself would say HTTP/1.1.
grep -q '"GET /clip.flv HTTP/1.0"' "$work/origin.log" || fail "the clip did not go through the proxy"

changed() {
  import -display "$display" -window root "$work/after.png"
  local differing
  differing=$(compare -metric AE "$work/before.png" "$work/after.png" null: 2>&1 || true)
  [[ "$differing" =~ ^[0-9]+$ ]] && ((differing > 0))
}
wait_for 10 changed || fail "the window did not change after the clip was fetched"
kill -0 "$clipwarden_pid" 2>/dev/null || fail "clipwarden has ended"
mkdir -p "$(dirname "$shot")"
cp "$work/after.png" "$shot"

# Ends as a session would end it; the desktop proxy is handed back first.
kill -TERM "$clipwarden_pid"
wait_for 20 bash -c "! kill -0 $clipwarden_pid 2>/dev/null" || fail "clipwarden did not end on SIGTERM"
keyfile="$work/config/glib-2.0/settings/keyfile"
if grep -q "127.0.0.1" "$keyfile" 2>/dev/null && grep -q "mode='manual'" "$keyfile"; then
  fail "the desktop proxy still points at the stopped proxy"
fi

echo "PASS: the clip was captured; screenshot: $shot"
