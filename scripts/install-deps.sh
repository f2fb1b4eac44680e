#!/usr/bin/env bash
# Installs everything the launcher, its tests and its benchmarks need on Debian 12.
# Idempotent: packages already present are left alone, npm packages come from package-lock.json.
set -euo pipefail
cd "$(dirname "$0")/.."

# --with-wine (or QUORVEL_WITH_WINE=1) adds Wine and MinGW-w64 for the one test that runs a real
# Windows program; they are large, so the default set leaves them out and that test skips.
WITH_WINE="${QUORVEL_WITH_WINE:-0}"
for arg in "$@"; do
  if [ "$arg" = "--with-wine" ]; then WITH_WINE=1; fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang lld libclang-rt-14-dev ccache
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # window, page, desktop
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev fonts-inter fonts-dejavu-core
  # network, archives, crypto
  libcurl4-openssl-dev libcpp-httplib-dev libssl-dev libzip-dev libarchive-dev zlib1g-dev libdeflate-dev
  # checking JSON from outside
  nlohmann-json3-dev
  # capture and encoding
  libx11-dev libxext-dev libxdamage-dev libxfixes-dev libxrandr-dev libxtst-dev libxcomposite-dev libxres-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev libyuv-dev
  # running and looking at it headless
  xvfb xauth x11-utils x11-apps imagemagick xdotool dbus-x11 at-spi2-core
  # a Wayland desktop with XWayland, headless, for recording where the X root shows nothing
  weston xwayland
  # monitors of a Wayland desktop: the screen-cast portal's PipeWire streams, and a user session
  # bus with PipeWire on it to test them against
  libpipewire-0.3-dev pipewire pipewire-bin wireplumber dbus-daemon
  # the secret service the token protection is tested against
  gnome-keyring
  # page tests and benchmarks
  chromium ffmpeg curl unzip libarchive-tools zip aria2
  # the far-link bench: its own network namespace, a token bucket and a netfilter queue
  iproute2 iptables
  # the package and its metadata
  desktop-file-utils appstream
  # the journey test: accessibility tree, clipboard
  python3-pyatspi xclip
)

if [ "$WITH_WINE" = "1" ]; then PACKAGES+=(wine wine64 gcc-mingw-w64-x86-64); fi

missing=()
# Node.js may come from elsewhere on a developer machine; only ask Debian for it when absent.
command -v npm >/dev/null 2>&1 || PACKAGES+=(nodejs npm)
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [ -f package.json ]; then
  if [ ! -d node_modules/playwright-core ]; then
    if [ -f package-lock.json ]; then npm ci --no-audit --no-fund; else npm install --no-audit --no-fund; fi
  fi
fi
