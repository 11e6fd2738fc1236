#!/usr/bin/env bash
# Video stamped an hour ahead of its audio: the video queue's peak for this
# build and, with --before DIST (an older build's web/dist), for that one in
# the same run. See bench/videoahead/run.mjs. Writes build/artifacts/videoahead.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/fixtures.sh
mkdir -p build/artifacts
node bench/videoahead/run.mjs --out build/artifacts/videoahead.txt "$@"
