#!/usr/bin/env bash
# Builds the window program with an older bundle (a web/dist folder kept from
# an earlier build) into build/bench-before/, for bench/heavy/window.mjs --before.
#   bash bench/heavy/before-window.sh DIST   (prints the program's path)
set -euo pipefail
cd "$(dirname "$0")/../.."
dist=$(realpath "${1:?a web/dist folder}")
native_prefix=$(grep -m1 '^LP_FFMPEG_PREFIX:' build/native/CMakeCache.txt | cut -d= -f2)
cmake -S . -B build/bench-before -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLP_FFMPEG_PREFIX="$native_prefix" \
      -DLP_WEB_DIST="$dist" -DLP_BIN_DIR="$PWD/build/bench-before/bin" > /dev/null
cmake --build build/bench-before -j"$(nproc)" --target lumoapp > /dev/null
echo "$PWD/build/bench-before/bin/lumoapp"
