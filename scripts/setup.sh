#!/usr/bin/env bash
# Installs every build and test dependency from Debian's packages. Safe to run again.
#   scripts/setup.sh             the Linux build and its tests
#   scripts/setup.sh --windows   besides, the Windows cross build (scripts/build-windows.sh) and Wine
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config make
  libssl-dev openssl
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev
  clang libclang-rt-14-dev
  libwxgtk3.2-dev libfontconfig-dev libsystemd-dev
  xvfb xauth libx11-dev
  dpkg-dev file man-db desktop-file-utils python3
  lintian diffoscope-minimal zip unzip gnupg   # the release and its reproducibility test
  dbus-daemon                    # the private bus of the sleep-lock test
  fonts-liberation fonts-dejavu-core fonts-tlwg-loma-otf fonts-wqy-microhei
)

# The Windows cross build: the MinGW-w64 compilers of the posix thread model, libgcrypt for the crypto
# primitives, GoogleTest's sources for the Windows tests, Wine to run the programs, xdotool, xprop
# (x11-utils) and ImageMagick to drive and capture the window, osslsigncode to sign the programs,
# pefile to read the programs' resources, and rsvg-convert for scripts/make_icon.py.
windows_packages=(
  g++-mingw-w64-x86-64-posix
  libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev
  wine64
  googletest
  xdotool x11-utils imagemagick
  osslsigncode
  python3-pefile librsvg2-bin
)
if [[ "${1:-}" == "--windows" ]]; then
  packages+=("${windows_packages[@]}")
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
