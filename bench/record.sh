#!/usr/bin/env bash
# A long 8 Mbit/s recording made faster than real time: the core's and the
# page's peak memory against their limits (see bench/record/run.mjs); with
# --before PROGRAM an older build's bundle server in the same run.
# Writes build/artifacts/record.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/fixtures.sh
mkdir -p build/artifacts
node bench/record/run.mjs --out build/artifacts/record.txt "$@"
