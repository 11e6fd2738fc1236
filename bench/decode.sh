#!/usr/bin/env bash
# Decoding speed of the WebAssembly FFmpeg builds against the native build (asm
# enabled, as FFmpeg ships), on the same streams, in one run: 1080p H.264 (a
# still scene and the same zooming), 1080p H.265 and a 4K H.265 camera stream,
# on one thread (the single-threaded core's build) and with two frame threads
# (the threaded core's build against native FFmpeg with two frame threads).
# Prints frames per second for both sides, the ratio wasm/native, and what two
# threads give over one in WebAssembly.
# The WebAssembly programs are linked as the core is (its link flags, read from
# the build), so they decode as the shipped core does.
# With two arguments, the install prefixes of older wasm and wasm-threads
# builds, those are measured too, in the same rounds ("before"); a third gives
# the link flags of that side (by default the core's).
#   bash bench/decode.sh [BEFORE_WASM_PREFIX BEFORE_THREADS_PREFIX [BEFORE_LINK_FLAGS]]
set -euo pipefail
before_wasm=${1:-}
before_threads=${2:-}
cd "$(dirname "$0")/.."
export EMSDK_PYTHON=/usr/bin/python3 NODE_PATH=/usr/share/nodejs
bash scripts/fixtures.sh
native=$(bash scripts/ffmpeg-build.sh native)
wasm=$(bash scripts/ffmpeg-build.sh wasm)
threads=$(bash scripts/ffmpeg-build.sh wasm-threads)
wasm_opt=$(grep -- "--optflags=" "$wasm/.config" || true)
link_opt=$(sed -n 's/^LP_WASM_LINK_OPT:STRING=//p' build/wasm/CMakeCache.txt 2>/dev/null)
[[ -n $link_opt ]] || { echo "decode bench: no core build (run scripts/build.sh first)" >&2; exit 1; }
before_link_opt=${3:-$link_opt}
out=build/bench/decode
mkdir -p "$out"

src=bench/decode/decode_bench.c
libs=(-lavcodec -lswresample -lavutil)
cc -O2 -I"$native/include" "$src" -o "$out/decode_native" \
   $(PKG_CONFIG_PATH="$native/lib/pkgconfig" pkg-config --static --libs libavcodec libswresample libavutil)
build_wasm() {  # link-flags prefix output.js [threads]
  local extra=(-sENVIRONMENT=node)
  [[ ${4:-} ]] && extra=(-pthread -sENVIRONMENT=node,worker -sPTHREAD_POOL_SIZE=2 -sEXIT_RUNTIME=1)
  # shellcheck disable=SC2086 # the flags are a list
  emcc $1 "${extra[@]}" -I"$2/include" "$src" -o "$out/$3" -L"$2/lib" "${libs[@]}" \
       -sNODERAWFS=1 -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=64MB
}
build_wasm "$link_opt" "$wasm" decode_wasm.js
build_wasm "$link_opt" "$threads" decode_wasm_threads.js threads
sides=(wasm)
if [[ -n $before_wasm ]]; then
  build_wasm "$before_link_opt" "$before_wasm" decode_before.js
  build_wasm "$before_link_opt" "$before_threads" decode_before_threads.js threads
  sides+=(before)
fi

# The machine's speed drifts by a fifth from second to second, so the sides
# take turns for a few rounds and each keeps its best rate. One-thread runs
# of both sides are held on the same core (the last): on the 2-core test
# machine the first core decoded a quarter slower than the second, run after
# run, so a side that the scheduler put there in every round lost by where it ran.
best() { sort -n | tail -1; }
one_core=(taskset -c "$(( $(nproc) - 1 ))")
on_cores() { if [[ $1 == 1 ]]; then "${one_core[@]}" "${@:2}"; else "${@:2}"; fi; }
for stream in bench_1080p_h264 bench_1080p_zoom_h264 bench_1080p_hevc camera_2160p25_hevc; do
  codec=${stream##*_}
  es=$out/$stream.$codec
  "$native/bin/ffmpeg" -hide_banner -loglevel error -y -i build/fixtures/$stream.flv -c:v copy \
    -bsf:v ${codec}_mp4toannexb -f $codec "$es"
  declare -A rates=()
  for round in 1 2 3; do
    for n in 1 2; do
      read -r nf _ nfps < <(on_cores $n "$out/decode_native" $codec "$es" 2 $n)
      rates[native$n]+="$nfps "
      for side in "${sides[@]}"; do
        js=$out/decode_$side.js
        [[ $side == wasm ]] && js=$out/decode_wasm.js
        [[ $n == 2 ]] && js=${js%.js}_threads.js
        read -r wf _ wfps < <(on_cores $n node --no-experimental-fetch "$js" $codec "$es" 2 $n)
        rates[$side$n]+="$wfps "
      done
    done
  done
  for side in "${sides[@]}"; do
    for n in 1 2; do
      nfps=$(printf '%s\n' ${rates[native$n]} | best)
      wfps=$(printf '%s\n' ${rates[$side$n]} | best)
      ratio=$(awk -v w="$wfps" -v n="$nfps" 'BEGIN { printf "%.2f", w / n }')
      printf '%-20s %-6s %d thread%s: native %7s fps, wasm %7s fps (%s frames, best of 3), ratio wasm/native %s\n' \
             "$stream" "$side" $n "$([[ $n == 1 ]] && echo ' ' || echo s)" "$nfps" "$wfps" "$wf" "$ratio"
    done
    one=$(printf '%s\n' ${rates[${side}1]} | best)
    two=$(printf '%s\n' ${rates[${side}2]} | best)
    printf '%-20s %-6s wasm two threads / one: %s\n' "$stream" "$side" "$(awk -v a="$two" -v b="$one" 'BEGIN { printf "%.2f", a / b }')"
  done
  unset rates
done
echo "wasm FFmpeg build: $wasm_opt; linked with $link_opt${before_wasm:+ (before: $before_link_opt)}"
for core in LumoPlayer.min.wasm LumoPlayerThreads.wasm; do
  size=$(stat -c %s web/dist/$core 2>/dev/null || echo 0)
  echo "$core: $size bytes (web/dist after scripts/build.sh), aim 1548846 or less:" \
       "$(awk -v s="$size" 'BEGIN { printf "%.3f", s / 1548846 }') of the aim"
done
