#!/usr/bin/env bash
# Installs what is missing, builds and starts the player.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
echo "run: the desktop shell is not built yet; the media core is in web/dist/LumoPlayer.min.wasm"
