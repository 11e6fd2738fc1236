#!/usr/bin/env bash
# Play -> first picture at buffer 0 against mpegts.js; see bench/first/run.mjs.
# Writes build/artifacts/first.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/fixtures.sh
mkdir -p build/artifacts
node bench/first/run.mjs --out build/artifacts/first.txt "$@"
