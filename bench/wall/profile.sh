#!/usr/bin/env bash
# Where the wall's time goes (bench/wall/profile.mjs), with function names:
# the threaded core is built again with them (build/wasm-threads-profile, linked
# as the core is, plus --profiling-funcs) and put into a copy of web/dist
# with the player script and the video worker not minified.
#   bash bench/wall/profile.sh [--case h264x9] [--seconds 10] [--top 25] [--out file]
set -euo pipefail
cd "$(dirname "$0")/../.."
export EMSDK_PYTHON=/usr/bin/python3 NODE_PATH=/usr/share/nodejs
bash scripts/fixtures.sh
prefix=$(bash scripts/ffmpeg-build.sh wasm-threads)
link_opt=$(sed -n 's/^LP_WASM_LINK_OPT:STRING=//p' build/wasm-threads/CMakeCache.txt 2>/dev/null)
[[ -n $link_opt ]] || { echo "wall profile: no threaded core build (run scripts/build.sh first)" >&2; exit 1; }
emcmake cmake -S core -B build/wasm-threads-profile -DCMAKE_BUILD_TYPE=Release -DLP_THREADS=ON \
        -DLP_FFMPEG_PREFIX="$prefix" "-DLP_WASM_LINK_OPT=$link_opt --profiling-funcs" > /dev/null
cmake --build build/wasm-threads-profile -j"$(nproc)" > /dev/null
dist=build/bench/wall-profile-dist
rm -rf "$dist"
mkdir -p "$dist"
cp -r web/dist/. "$dist/"
cp build/wasm-threads-profile/lumo-core.wasm "$dist/LumoPlayerThreads.wasm"
cp build/wasm-threads-profile/lumo-core.js "$dist/LumoPlayerThreads.js"
cp build/wasm-threads-profile/lumo-core.worker.js "$dist/LumoPlayerThreads.worker.js"
# The player script and the video worker as scripts/web.sh builds them, not minified (their functions' own names).
for entry in api/index.js:LumoPlayer.min.js core/worker.js:LumoPlayerWorker.min.js; do
  npx --no-install esbuild "web/src/${entry%%:*}" --bundle --format=iife --target=es2020 \
      --external:fs --external:path --external:crypto --log-level=warning --outfile="$dist/${entry##*:}"
done
node bench/wall/profile.mjs --dist "$dist" "$@"
