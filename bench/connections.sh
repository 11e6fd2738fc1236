#!/usr/bin/env bash
# How many HTTP-FLV streams from one server flow at once in Chromium and in
# the window's WebKitGTK, straight, over WebSocket and through the shell's
# relay: see bench/connections/run.mjs. Writes build/artifacts/connections.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/fixtures.sh
mkdir -p build/artifacts
node bench/connections/run.mjs --out build/artifacts/connections.txt "$@"
