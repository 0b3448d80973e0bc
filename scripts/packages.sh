# Debian packages, by purpose. Sourced by the scripts in this folder.
# shellcheck shell=bash

# Building the program.
BUILD_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libglib2.0-dev libmpv-dev
)
# Running it on a desktop.
RUN_PACKAGES=(
  gsettings-desktop-schemas dconf-gsettings-backend glib-networking
  xdg-utils fonts-dejavu-core
)
# Running the whole test suite: GoogleTest, a virtual display, real HTTP
# clients, sample video made at test time, D-Bus and dconf for the desktop
# proxy tests, clang with libFuzzer for the fuzz targets, iproute2 for the
# network fault test (namespaces, veth, tc netem).
TEST_PACKAGES=(
  libgtest-dev libgmock-dev
  xvfb xauth x11-utils imagemagick
  curl chromium ffmpeg python3
  dbus dbus-x11 dconf-cli
  clang libclang-rt-14-dev
  iproute2
)
