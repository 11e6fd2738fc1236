#!/usr/bin/env bash
# Many players on one page, page-thread against worker decoding, with mpegts.js
# as the peer: see bench/multiview/run.mjs. Writes build/artifacts/multiview.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/fixtures.sh
mkdir -p build/artifacts
node bench/multiview/run.mjs --out build/artifacts/multiview.txt "$@"
