#!/usr/bin/env bash
# The long soak (30 minutes by default, faults spread over it); see bench/soak/run.mjs.
# Writes build/artifacts/soak.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/fixtures.sh
mkdir -p build/artifacts
node bench/soak/run.mjs --out build/artifacts/soak.txt "$@"
