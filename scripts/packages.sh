# Debian packages, by purpose. Sourced by the scripts in this folder.
# shellcheck shell=bash

# Building the program (dpkg-dev: the package's library dependencies).
BUILD_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libglib2.0-dev libmpv-dev libxcb1-dev libc-ares-dev
  nlohmann-json3-dev
  dpkg-dev
  libavformat-dev libavcodec-dev libavutil-dev  # the save library: FFmpeg's demuxers and muxers
)
# Running it on a desktop.
RUN_PACKAGES=(
  gsettings-desktop-schemas dconf-gsettings-backend glib-networking
  xdg-utils fonts-dejavu-core libqt6svg6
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
  libkf5config-bin
  clang libclang-rt-14-dev clang-format
  lintian devscripts desktop-file-utils appstream man-db xdotool
  iproute2 nftables
  weston qt6-wayland wl-clipboard tinyproxy
)
