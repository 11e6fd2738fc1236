#!/usr/bin/env bash
# CPU of one stream on the main page per decoding path against mpegts.js; see
# bench/cpu/run.mjs. Writes build/artifacts/cpu.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/fixtures.sh
mkdir -p build/artifacts
node bench/cpu/run.mjs --out build/artifacts/cpu.txt "$@"
