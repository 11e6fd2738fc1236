#!/usr/bin/env bash
# Intake throughput (FLV reading and demultiplexing, with and without SM4
# decryption), natively and in WebAssembly, beside FFmpeg's own FLV demuxer
# reading the same file in the same run. Prints MB/s and the ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
export EMSDK_PYTHON=/usr/bin/python3 NODE_PATH=/usr/share/nodejs
bash scripts/fixtures.sh
native=$(bash scripts/ffmpeg-build.sh native)
out=build/bench/intake
mkdir -p "$out"

# A longer input: the 1080p H.264 stream (about 3 MB) and its encrypted copy.
plain=build/fixtures/bench_1080p_h264.flv
encrypted=$out/bench_1080p_h264.enc.flv
build/bin/flv-encrypt --key 0123456789abcdef "$plain" "$encrypted"

sources=(bench/intake/intake_bench.cpp core/format/*.cpp)  # the benchmark and the format library
c++ -O2 -std=c++20 -DLP_BENCH_FFMPEG -Icore/format -I"$native/include" "${sources[@]}" -o "$out/intake_native" \
    $(PKG_CONFIG_PATH="$native/lib/pkgconfig" pkg-config --static --libs libavformat libavcodec libavutil)
em++ -O3 -std=c++20 -Icore/format "${sources[@]}" -o "$out/intake_wasm.js" \
     -sNODERAWFS=1 -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=64MB -sENVIRONMENT=node 2>/dev/null

rate() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.0f", b / s / 1e6 }'; }
declare -A seconds
while read -r mode bytes secs; do seconds[native_$mode]=$secs; size=$bytes; done < <("$out/intake_native" "$plain" "$encrypted")
while read -r mode bytes secs; do seconds[wasm_$mode]=$secs; done < <(node --no-experimental-fetch "$out/intake_wasm.js" "$plain" "$encrypted")

ffmpeg_s=${seconds[native_ffmpeg]}
echo "input: $plain ($size bytes)"
printf 'FFmpeg FLV demuxer (libavformat, native): %s MB/s\n' "$(rate "$size" "$ffmpeg_s")"
for side in native wasm; do
  read_s=${seconds[${side}_read]}
  decrypt_s=${seconds[${side}_decrypt]}
  printf '%-6s read+demux %s MB/s (%.2fx FFmpeg), with decryption %s MB/s (%.2fx FFmpeg); decryption costs %.2f of reading\n' \
    "$side" "$(rate "$size" "$read_s")" "$(awk -v f="$ffmpeg_s" -v s="$read_s" 'BEGIN{print f/s}')" \
    "$(rate "$size" "$decrypt_s")" "$(awk -v f="$ffmpeg_s" -v s="$decrypt_s" 'BEGIN{print f/s}')" \
    "$(awk -v r="$read_s" -v d="$decrypt_s" 'BEGIN{print (d-r)/r}')"
done
