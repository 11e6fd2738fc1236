#!/usr/bin/env bash
# Builds everything: FFmpeg (cached); the web files and the WebAssembly core into
# web/dist/; then the native core, tools, tests and the shell (which compiles
# web/dist/ in) into build/. Run scripts/deps.sh first.
set -euo pipefail
cd "$(dirname "$0")/.."
export EMSDK_PYTHON=/usr/bin/python3 NODE_PATH=/usr/share/nodejs
jobs=$(nproc)

# The FFmpeg builds run side by side: the WebAssembly ones spend minutes in
# configure's one-at-a-time compiler probes, which the native build's compiling fills.
mkdir -p build
bash scripts/ffmpeg-source.sh > /dev/null  # fetched once, before the builds share it
bash scripts/ffmpeg-build.sh wasm > build/.wasm-prefix &
wasm_job=$!
bash scripts/ffmpeg-build.sh wasm-threads > build/.wasm-threads-prefix &
threads_job=$!
native_prefix=$(bash scripts/ffmpeg-build.sh native)
wait $wasm_job || { echo "build: the WebAssembly FFmpeg build failed" >&2; exit 1; }
wait $threads_job || { echo "build: the threaded WebAssembly FFmpeg build failed" >&2; exit 1; }
wasm_prefix=$(cat build/.wasm-prefix)
threads_prefix=$(cat build/.wasm-threads-prefix)

echo "build: wasm cores (single-threaded, threaded)" >&2
emcmake cmake -S core -B build/wasm -DCMAKE_BUILD_TYPE=Release -DLP_FFMPEG_PREFIX="$wasm_prefix" >/dev/null
cmake --build build/wasm -j"$jobs"
emcmake cmake -S core -B build/wasm-threads -DCMAKE_BUILD_TYPE=Release -DLP_THREADS=ON \
        -DLP_FFMPEG_PREFIX="$threads_prefix" >/dev/null
cmake --build build/wasm-threads -j"$jobs"

echo "build: web files" >&2
bash scripts/web.sh

echo "build: native" >&2
cmake -S . -B build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLP_FFMPEG_PREFIX="$native_prefix" >/dev/null
cmake --build build/native -j"$jobs"

if [[ "${LP_SANITIZE:-0}" == 1 ]]; then
  echo "build: native with sanitizers" >&2
  cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DLP_SANITIZE=ON -DLP_BIN_DIR="$PWD/build/asan/bin" \
        -DLP_FFMPEG_PREFIX="$native_prefix" >/dev/null
  cmake --build build/asan -j"$jobs"
fi

echo "build: done (programs in build/bin, bundle files in web/dist)" >&2
