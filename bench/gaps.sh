#!/usr/bin/env bash
# Gaps between pictures shown for a stream with large key pictures at buffer
# 500, and latency at buffer 0, against another build: see bench/gaps/run.mjs.
# Writes build/artifacts/gaps.txt. Run it on two cores, for example
#   taskset -c 0,1 bash bench/gaps.sh --compare ../before/web/dist
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/fixtures.sh
mkdir -p build/artifacts
node bench/gaps/run.mjs --out build/artifacts/gaps.txt "$@"
