#!/usr/bin/env bash
# Builds the bundle's web files into web/dist. The player script bundles the
# core's loader glue, so the WebAssembly core is built first (build/wasm).
# Files are only replaced when their content changes, so an unchanged bundle
# is not compiled into the shell again.
set -euo pipefail
cd "$(dirname "$0")/.."
dist=web/dist
staging=build/web-staging
rm -rf "$staging"
mkdir -p "$staging/images" "$staging/css" "$dist"

node web/pages/build-pages.mjs "$staging"
cp web/images/play.png web/images/bookopen.gif web/images/favicon.ico "$staging/images/"
cp web/images/bookopen.gif "$staging/bookopen.gif"          # the same image under its old key
cp web/images/favicon.ico "$staging/images/favicon.png"     # ICO data under both favicon names
cp build/wasm/lumo-core.wasm "$staging/LumoPlayer.min.wasm"
# The threaded core, for pages that are cross-origin isolated: its module, its
# loader glue (a script of its own: each of its thread workers loads it too)
# and the thread workers' script.
cp build/wasm-threads/lumo-core.wasm "$staging/LumoPlayerThreads.wasm"
cp build/wasm-threads/lumo-core.js "$staging/LumoPlayerThreads.js"
cp build/wasm-threads/lumo-core.worker.js "$staging/LumoPlayerThreads.worker.js"
cp node_modules/bootstrap/dist/css/bootstrap.min.css "$staging/css/bootstrap.min.css"
cp node_modules/vue/dist/vue.min.js "$staging/vue"              # the view library h5test.html loads
npx --no-install esbuild node_modules/media-chrome/dist/index.js --bundle --minify --format=iife \
    --log-level=warning --outfile="$staging/Control.js"
# The player script with the media core's loader glue inside it (the glue also
# runs under node for checks; its node-only requires are never reached in a page).
npx --no-install esbuild web/src/api/index.js --bundle --minify --format=iife --target=es2020 \
    --external:fs --external:path --external:crypto \
    --log-level=warning --outfile="$staging/LumoPlayer.min.js"
# The video worker: the same glue, and the worker's side of the decoding calls.
npx --no-install esbuild web/src/core/worker.js --bundle --minify --format=iife --target=es2020 \
    --external:fs --external:path --external:crypto \
    --log-level=warning --outfile="$staging/LumoPlayerWorker.min.js"

(cd "$staging" && find . -type f) | while read -r file; do
  mkdir -p "$(dirname "$dist/$file")"
  cmp -s "$staging/$file" "$dist/$file" || cp "$staging/$file" "$dist/$file"
done
(cd "$dist" && find . -type f) | while read -r file; do
  [[ -e "$staging/$file" ]] || rm -f "$dist/$file"      # no longer part of the bundle
done
rm -rf "$staging"
echo "web: $(find "$dist" -type f | wc -l) files in $dist" >&2
