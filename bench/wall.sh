#!/usr/bin/env bash
# The wall page with four 720p30 streams in the real window under Xvfb: see
# bench/wall/run.mjs. Writes build/artifacts/wall.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/fixtures.sh
mkdir -p build/artifacts
node bench/wall/run.mjs --out build/artifacts/wall.txt "$@"
