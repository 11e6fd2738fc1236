#!/usr/bin/env bash
# The wall benchmark: every case in headless Chromium (bench/wall/headless.mjs)
# and the four-tile cases in the real window under Xvfb (bench/wall/run.mjs).
# Writes build/artifacts/wall-headless.txt and build/artifacts/wall.txt.
#   bash bench/wall.sh [--headless | --window] [options of the two, e.g. --rounds 3,
#        --compare OLDER/web/dist (headless), --before OLDER/lumoapp (window)]
set -euo pipefail
cd "$(dirname "$0")/.."
which=both
case "${1:-}" in
  --headless) which=headless; shift ;;
  --window) which=window; shift ;;
esac
bash scripts/fixtures.sh
mkdir -p build/artifacts
if [[ $which != window ]]; then node bench/wall/headless.mjs --out build/artifacts/wall-headless.txt "$@"; fi
if [[ $which != headless ]]; then node bench/wall/run.mjs --out build/artifacts/wall.txt "$@"; fi
