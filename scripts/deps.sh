#!/usr/bin/env bash
# Makes a fresh Debian 12 machine ready to build and test LumoPlayer.
# Idempotent: a second run finds everything present and returns quickly.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  # C++ toolchain and tests
  build-essential cmake pkg-config nasm libgtest-dev libgmock-dev libbenchmark-dev
  # WebAssembly toolchain (its JS optimizer needs Debian's acorn)
  emscripten node-acorn
  # FFmpeg source (patched for the WebAssembly build) and its native build's external encoders
  dpkg-dev patch libx264-dev libx265-dev libmp3lame-dev
  # bundle compression and the desktop shell
  libbrotli-dev brotli libssl-dev libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  # the web process's sandbox (WebKit starts it in bubblewrap, the session bus
  # behind xdg-dbus-proxy)
  bubblewrap xdg-dbus-proxy
  # browser and window tests, oracles
  chromium xvfb x11-utils xdotool imagemagick openssl xauth openbox
  # the Debian package and its checks
  desktop-file-utils appstream man-db
  # coverage-guided fuzzing of the readers of untrusted bytes (clang-14 only
  # recommends its sanitizer runtimes, which --no-install-recommends skips)
  clang-14 libfuzzer-14-dev libclang-rt-14-dev
  # Windows: the MinGW-w64 cross toolchain, Wine to run its programs, NSIS for
  # the installer, pefile to read programs back (the WebView2 SDK comes from
  # NuGet through the machine's dotnet: scripts/webview2-sdk.sh)
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 nsis python3-pefile
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "deps: Debian packages present"
fi

# JavaScript side: reinstall only when the lock file changed since the last install.
stamp=node_modules/.lock-stamp
if [[ -f package-lock.json ]]; then
  want=$(sha256sum package-lock.json | cut -d' ' -f1)
  if [[ -f $stamp && "$(cat $stamp)" == "$want" ]]; then
    echo "deps: node modules present"
  else
    echo "deps: npm ci"
    npm ci --no-audit --no-fund --loglevel=error
    echo "$want" > "$stamp"
  fi
fi
