#!/usr/bin/env bash
# Cross-builds the Windows programs with MinGW-w64 into build/windows/bin/
# (lumoapp.exe with WebView2Loader.dll beside it, flv-encrypt.exe, and the
# Windows tests) and the installer build/windows/LumoPlayer-VERSION-setup.exe.
# Needs the Linux build first (scripts/build.sh: the bundle files in web/dist/
# and the bundle generator).
set -euo pipefail
cd "$(dirname "$0")/.."
[[ -x build/bin/bundle-gen && -f web/dist/index.html ]] || {
  echo "build-windows: run scripts/build.sh first (web/dist and build/bin/bundle-gen)" >&2; exit 1; }
version=$(sed -nE 's/^project\(LumoPlayer VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
sdk=$(bash scripts/webview2-sdk.sh)
brotli=$(bash scripts/debian-source.sh brotli 1.0.9-2 bookworm brotli-1.0.9)

echo "build-windows: programs" >&2
cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
      -DLP_BIN_DIR="$PWD/build/windows/bin" -DLP_BROTLI_SOURCE="$brotli" -DLP_WEBVIEW2_SDK="$sdk" \
      -DLP_HOST_BUNDLE_GEN="$PWD/build/bin/bundle-gen" -DLP_WEB_DIST="$PWD/web/dist" > /dev/null
cmake --build build/windows -j"$(nproc)"

echo "build-windows: installer" >&2
# Its pictures and text: our icon as the installer's and uninstaller's, the
# welcome and finish pages' side picture (the icon on its own blue), and the
# licence (without the copyright file's format line) with Windows line ends.
art=build/windows/installer
mkdir -p "$art"
convert -size 164x314 'xc:rgb(31,42,68)' \( shell/icons/128x128.png -resize 112x112 \) -geometry +26+40 -composite \
        -type TrueColor BMP3:"$art/welcome.bmp"
sed '/^Format:/d; s/$/\r/' packaging/copyright > "$art/licence.txt"
makensis -V2 -DVERSION="$version" -DBIN_DIR="$PWD/build/windows/bin" \
         -DICON="$PWD/shell/icons/player.ico" -DLICENCE="$PWD/$art/licence.txt" -DWELCOME_BITMAP="$PWD/$art/welcome.bmp" \
         -DOUT_FILE="$PWD/build/windows/LumoPlayer-$version-setup.exe" packaging/windows/lumoplayer.nsi
echo "build-windows: done (build/windows/bin, build/windows/LumoPlayer-$version-setup.exe)" >&2
