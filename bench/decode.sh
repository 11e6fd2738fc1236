#!/usr/bin/env bash
# Decoding speed of the WebAssembly FFmpeg builds against the native build (asm
# enabled, as FFmpeg ships), on the same streams, in one run: 1080p H.264 and
# H.265 and a 4K H.265 camera stream, on one thread (the single-threaded core's
# build) and with two frame threads (the threaded core's build against native
# FFmpeg with two frame threads). Prints frames per second for both sides, the
# ratio wasm/native, and what two threads give over one in WebAssembly.
set -euo pipefail
cd "$(dirname "$0")/.."
export EMSDK_PYTHON=/usr/bin/python3 NODE_PATH=/usr/share/nodejs
bash scripts/fixtures.sh
native=$(bash scripts/ffmpeg-build.sh native)
wasm=$(bash scripts/ffmpeg-build.sh wasm)
threads=$(bash scripts/ffmpeg-build.sh wasm-threads)
wasm_opt=$(grep -- "--optflags=" "$wasm/.config" || true)
out=build/bench/decode
mkdir -p "$out"

src=bench/decode/decode_bench.c
libs=(-lavcodec -lswresample -lavutil)
cc -O2 -I"$native/include" "$src" -o "$out/decode_native" \
   $(PKG_CONFIG_PATH="$native/lib/pkgconfig" pkg-config --static --libs libavcodec libswresample libavutil)
emcc -O3 -I"$wasm/include" "$src" -o "$out/decode_wasm.js" -L"$wasm/lib" "${libs[@]}" \
     -sNODERAWFS=1 -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=64MB -sENVIRONMENT=node
emcc -O3 -pthread -I"$threads/include" "$src" -o "$out/decode_wasm_threads.js" -L"$threads/lib" "${libs[@]}" \
     -sNODERAWFS=1 -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=64MB -sENVIRONMENT=node,worker \
     -sPTHREAD_POOL_SIZE=2 -sEXIT_RUNTIME=1

# The machine's speed drifts by a fifth from second to second, so the sides
# take turns for a few rounds and each keeps its best rate.
best() { sort -n | tail -1; }
for stream in bench_1080p_h264 bench_1080p_hevc camera_2160p25_hevc; do
  codec=${stream##*_}
  es=$out/$stream.$codec
  "$native/bin/ffmpeg" -hide_banner -loglevel error -y -i build/fixtures/$stream.flv -c:v copy \
    -bsf:v ${codec}_mp4toannexb -f $codec "$es"
  declare -A rates=()
  for round in 1 2 3; do
    for n in 1 2; do
      wasm_js=$out/decode_wasm.js
      [[ $n == 2 ]] && wasm_js=$out/decode_wasm_threads.js
      read -r nf _ nfps < <("$out/decode_native" $codec "$es" 2 $n)
      read -r wf _ wfps < <(node --no-experimental-fetch "$wasm_js" $codec "$es" 2 $n)
      rates[native$n]+="$nfps " rates[wasm$n]+="$wfps "
    done
  done
  for n in 1 2; do
    nfps=$(printf '%s\n' ${rates[native$n]} | best)
    wfps=$(printf '%s\n' ${rates[wasm$n]} | best)
    ratio=$(awk -v w="$wfps" -v n="$nfps" 'BEGIN { printf "%.2f", w / n }')
    printf '%-20s %d thread%s: native %7s fps, wasm %7s fps (%s frames, best of 3), ratio wasm/native %s\n' \
           "$stream" $n "$([[ $n == 1 ]] && echo ' ' || echo s)" "$nfps" "$wfps" "$wf" "$ratio"
  done
  one=$(printf '%s\n' ${rates[wasm1]} | best)
  two=$(printf '%s\n' ${rates[wasm2]} | best)
  printf '%-20s wasm two threads / one: %s\n' "$stream" "$(awk -v a="$two" -v b="$one" 'BEGIN { printf "%.2f", a / b }')"
  unset rates
done
echo "wasm FFmpeg build: $wasm_opt"
for core in LumoPlayer.min.wasm LumoPlayerThreads.wasm; do
  size=$(stat -c %s web/dist/$core 2>/dev/null || echo 0)
  echo "$core: $size bytes (web/dist after scripts/build.sh), aim 1548846 or less:" \
       "$(awk -v s="$size" 'BEGIN { printf "%.3f", s / 1548846 }') of the aim"
done
