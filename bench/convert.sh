#!/usr/bin/env bash
# The 2D canvas's RGBA conversion of a 1080p picture in WebAssembly (node), per
# colour matrix, against a limit: the conversion every picture got before
# colours followed the stream (one BT.709 limited-range matrix), measured in
# the same run from an older checkout of the sources.
#   bash bench/convert.sh [OLDER_CHECKOUT]   (default: the commit before colour matrices came in)
set -euo pipefail
cd "$(dirname "$0")/.."
export EMSDK_PYTHON=/usr/bin/python3 NODE_PATH=/usr/share/nodejs
out=build/bench/convert
mkdir -p "$out"
older=${1:-}
if [[ -z $older ]]; then
  older=$out/older-src
  rm -rf "$older" && mkdir -p "$older"
  git archive ebf5bf3 core | tar -x -C "$older"
fi
wasm=$(bash scripts/ffmpeg-build.sh wasm)
build() {  # source-root output.js
  em++ -std=c++20 -O3 -msimd128 -I"$1/core/video" -I"$1/core/format" -I"$1/core/base" -I"$wasm/include" \
       bench/convert/convert_bench.cpp "$1/core/video/picture_rgba.cpp" "$1/core/video/picture_layout.cpp" \
       -sENVIRONMENT=node -sALLOW_MEMORY_GROWTH=1 -o "$2"
}
build . "$out/convert_now.js"
build "$older" "$out/convert_before.js"
names=("BT.709 limited" "BT.601 limited" "BT.709 full" "BT.601 full" "BT.2020 limited" "BT.2020 full")
declare -A now=() before=()
for round in 1 2 3; do  # interleaved: the machine's speed drifts
  while read -r m ms; do now[$m]+="$ms "; done < <(node --no-experimental-fetch "$out/convert_now.js" 6 5)
  while read -r m ms; do before[$m]+="$ms "; done < <(node --no-experimental-fetch "$out/convert_before.js" 1 5)
done
best() { printf '%s\n' $1 | sort -n | head -1; }
limit=$(best "${before[0]}")
printf 'before (one BT.709 limited matrix): %.3f ms per 1080p picture\n' "$limit"
for m in 0 1 2 3 4 5; do
  ms=$(best "${now[$m]}")
  printf '%-16s %.3f ms per picture, %.2f x before\n' "${names[$m]}" "$ms" "$(awk -v a="$ms" -v b="$limit" 'BEGIN { print a / b }')"
done
