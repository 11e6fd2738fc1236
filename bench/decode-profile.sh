#!/usr/bin/env bash
# Where the WebAssembly decoders spend their time: the decode benchmark built
# with function names against the WebAssembly FFmpeg build, profiled by node
# on one stream, one thread; prints the share of each group of DSP functions
# (bench/decode/profile.mjs). With a second argument, an older build's
# install prefix, that build is profiled as well, the two taking turns.
#   bash bench/decode-profile.sh [STREAM] [BEFORE_PREFIX]
#   STREAM: camera_2160p25_hevc (default), bench_1080p_hevc, bench_1080p_h264, bench_1080p_zoom_h264
set -euo pipefail
cd "$(dirname "$0")/.."
export EMSDK_PYTHON=/usr/bin/python3 NODE_PATH=/usr/share/nodejs
stream=${1:-camera_2160p25_hevc}
before=${2:-}
codec=${stream##*_}
bash scripts/fixtures.sh
native=$(bash scripts/ffmpeg-build.sh native)
out=build/bench/decode-profile
mkdir -p "$out"
es=$out/$stream.$codec
"$native/bin/ffmpeg" -hide_banner -loglevel error -y -i build/fixtures/$stream.flv -c:v copy \
  -bsf:v ${codec}_mp4toannexb -f $codec "$es"
builds=(now)
[[ -n $before ]] && builds+=(before)
current=$(bash scripts/ffmpeg-build.sh wasm)
# linked as the core is (see bench/decode.sh)
link_opt=$(sed -n 's/^LP_WASM_LINK_OPT:STRING=//p' build/wasm/CMakeCache.txt 2>/dev/null)
[[ -n $link_opt ]] || { echo "decode profile: no core build (run scripts/build.sh first)" >&2; exit 1; }
for build in "${builds[@]}"; do
  prefix=$current
  [[ $build == before ]] && prefix=$before
  # shellcheck disable=SC2086 # the flags are a list
  emcc $link_opt --profiling-funcs -I"$prefix/include" bench/decode/decode_bench.c -o "$out/decode_$build.js" \
    -L"$prefix/lib" -lavcodec -lswresample -lavutil -sNODERAWFS=1 -sALLOW_MEMORY_GROWTH=1 \
    -sINITIAL_MEMORY=64MB -sENVIRONMENT=node
done
for build in "${builds[@]}"; do
  rm -rf "$out/$build"
  # node writes the profile as it exits: wait for it before reading either
  node --no-experimental-fetch --cpu-prof --cpu-prof-dir="$out/$build" "$out/decode_$build.js" $codec "$es" 2 1 \
    > "$out/$build.txt"
  read -r frames seconds fps < "$out/$build.txt"
  echo "== $stream, $build build ($( [[ $build == before ]] && echo "$before" || echo current)): $fps pictures/s while profiled"
  node bench/decode/profile.mjs "$out/$build"/*.cpuprofile
done
