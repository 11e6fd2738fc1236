#!/usr/bin/env bash
# Builds the bundle's web files into web/dist. The player script bundles the
# core's loader glue, so the WebAssembly core is built first (build/wasm).
set -euo pipefail
cd "$(dirname "$0")/.."
dist=web/dist
mkdir -p "$dist/images" "$dist/css"

cp web/*.html "$dist/"
cp web/images/play.png web/images/bookopen.gif web/images/favicon.ico "$dist/images/"
cp web/images/bookopen.gif "$dist/bookopen.gif"          # the same image under its old key
cp web/images/favicon.ico "$dist/images/favicon.png"     # ICO data under both favicon names
cp node_modules/bootstrap/dist/css/bootstrap.min.css "$dist/css/bootstrap.min.css"
npx --no-install esbuild node_modules/media-chrome/dist/index.js --bundle --minify --format=iife \
    --log-level=warning --outfile="$dist/Control.js"
# The player script with the media core's loader glue inside it (the glue also
# runs under node for checks; its node-only requires are never reached in a page).
npx --no-install esbuild web/src/index.js --bundle --minify --format=iife --target=es2020 \
    --external:fs --external:path --external:crypto \
    --log-level=warning --outfile="$dist/LumoPlayer.min.js"
echo "web: $(find "$dist" -type f | wc -l) files in $dist" >&2
