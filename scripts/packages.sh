# Debian packages, by purpose, for Debian 12 ("bookworm") and Debian 13
# ("trixie"). Sourced by the scripts in this folder.
# shellcheck shell=bash

# The few names that differ between the two releases, chosen by the release
# /etc/os-release names; a later release takes Debian 13's names.
DEBIAN_RELEASE=$(. /etc/os-release 2>/dev/null && echo "${VERSION_ID:-}")
if [[ "$DEBIAN_RELEASE" == 12 ]]; then
  # Qt's SVG plugins (the window's icon) come with the SVG library, and
  # KDE Frameworks 5 has the configuration tools.
  SVG_PLUGIN_PACKAGE=libqt6svg6
  KDE_CONFIG_PACKAGE=libkf5config-bin
else
  # Qt's SVG plugins are a package of their own; KDE Plasma 6's
  # configuration tools (kwriteconfig6, kreadconfig6).
  SVG_PLUGIN_PACKAGE=qt6-svg-plugins
  KDE_CONFIG_PACKAGE=libkf6config-bin
fi

# Building the program (dpkg-dev: the package's library dependencies).
BUILD_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libglib2.0-dev libmpv-dev libxcb1-dev libc-ares-dev
  nlohmann-json3-dev
  dpkg-dev
  libavformat-dev libavcodec-dev libavutil-dev  # the save library: FFmpeg's demuxers and muxers
  libcurl4-openssl-dev  # the save library's HTTP client: kept-alive connections, HTTPS, proxies
)
# Running it on a desktop.
RUN_PACKAGES=(
  gsettings-desktop-schemas dconf-gsettings-backend glib-networking
  xdg-utils fonts-dejavu-core "$SVG_PLUGIN_PACKAGE"
)
# Running the whole test suite: GoogleTest, a virtual display, real HTTP
# clients, sample video made at test time, D-Bus, dconf and KDE's
# configuration tools for the desktop proxy tests, a window manager, clang
# with libFuzzer for the fuzz targets, clang-format for the format check,
# Debian's checkers for the package (devscripts: hardening-check), xdotool
# to click in the installed program's window, iproute2 for the network
# tests (namespaces, veth, tc) and nftables for their packet loss where the
# kernel has no netem, a Wayland compositor with Qt's Wayland platform and
# a clipboard client for the window's Wayland tests, and tinyproxy as the
# proxy a user's network requires.
TEST_PACKAGES=(
  libgtest-dev libgmock-dev
  xvfb xauth x11-utils imagemagick openbox
  curl chromium ffmpeg python3
  dbus dbus-x11 dconf-cli dconf-service libglib2.0-bin
  "$KDE_CONFIG_PACKAGE"
  clang libclang-rt-dev clang-format
  lintian devscripts desktop-file-utils appstream man-db xdotool
  iproute2 nftables
  weston qt6-wayland wl-clipboard tinyproxy
  openssl  # the self-signed certificate of app/tests/e2e/https_behind_a_proxy.sh's HTTPS site
  nodejs  # Node's test runner for the browser companion's rule and manifest
  # The companion in Chromium end to end: certutil trusts the test's own
  # certificate authority in the test's NSS database; the DevTools client.
  libnss3-tools python3-websocket
  firefox-esr  # the companion in Firefox end to end, driven through its own Marionette
)
