#!/usr/bin/env bash
# The bundle server under a local flood (unfinished heads, dripped heads,
# unread answers): its threads and resident memory, whether it keeps
# answering, and whether it survives an address-space limit. See
# bench/flood/run.mjs; an older build's bundle-server for comparison with
# --before PROGRAM. Writes build/artifacts/flood.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
[[ -x build/bin/bundle-server ]] || bash scripts/build.sh
mkdir -p build/artifacts
node bench/flood/run.mjs --out build/artifacts/flood.txt "$@"
