#!/usr/bin/env bash
# A camera's light/full stream switch against a fresh start; see bench/switch/run.mjs.
# Writes build/artifacts/switch.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/fixtures.sh
mkdir -p build/artifacts
node bench/switch/run.mjs --out build/artifacts/switch.txt "$@"
