#!/usr/bin/env bash
# Decoding speed of the WebAssembly FFmpeg build against the native build (asm
# enabled, as FFmpeg ships), on the same 1080p H.264 and H.265 streams, in one run.
# Prints frames per second for both and the ratio wasm/native.
set -euo pipefail
cd "$(dirname "$0")/.."
export EMSDK_PYTHON=/usr/bin/python3 NODE_PATH=/usr/share/nodejs
bash scripts/fixtures.sh
native=$(bash scripts/ffmpeg-build.sh native)
wasm=$(bash scripts/ffmpeg-build.sh wasm)
wasm_opt=$(grep -- "--optflags=" "$wasm/.config" || true)
out=build/bench/decode
mkdir -p "$out"

src=bench/decode/decode_bench.c
libs=(-lavcodec -lswresample -lavutil)
cc -O2 -I"$native/include" "$src" -o "$out/decode_native" \
   $(PKG_CONFIG_PATH="$native/lib/pkgconfig" pkg-config --static --libs libavcodec libswresample libavutil)
emcc -O3 -I"$wasm/include" "$src" -o "$out/decode_wasm.js" -L"$wasm/lib" "${libs[@]}" \
     -sNODERAWFS=1 -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=64MB -sENVIRONMENT=node

# The machine's speed drifts by a fifth from second to second, so the two sides
# take turns for a few rounds and each keeps its best rate.
best() { sort -n | tail -1; }
for codec in h264 hevc; do
  flv=build/fixtures/bench_1080p_$codec.flv
  es=$out/bench_1080p.$codec
  "$native/bin/ffmpeg" -hide_banner -loglevel error -y -i "$flv" -c:v copy -bsf:v ${codec}_mp4toannexb -f $codec "$es"
  native_rates=() wasm_rates=()
  for round in 1 2 3; do
    read -r nf _ nfps < <("$out/decode_native" $codec "$es" 4)
    read -r wf _ wfps < <(node --no-experimental-fetch "$out/decode_wasm.js" $codec "$es" 4)
    native_rates+=("$nfps") wasm_rates+=("$wfps")
  done
  nfps=$(printf '%s\n' "${native_rates[@]}" | best)
  wfps=$(printf '%s\n' "${wasm_rates[@]}" | best)
  ratio=$(awk -v w="$wfps" -v n="$nfps" 'BEGIN { printf "%.2f", w / n }')
  printf '%-5s 1080p: native %s fps, wasm %s fps (%s frames, best of 3 rounds), ratio wasm/native %s\n' \
         "$codec" "$nfps" "$wfps" "$wf" "$ratio"
done
echo "wasm FFmpeg build: $wasm_opt"
size=$(stat -c %s web/dist/LumoPlayer.min.wasm 2>/dev/null || echo 0)
echo "wasm core size: $size bytes (web/dist/LumoPlayer.min.wasm after scripts/build.sh), aim 1400000 or less:" \
     "$(awk -v s="$size" 'BEGIN { printf "%.2f", s / 1400000 }') of the aim"
