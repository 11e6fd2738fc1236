#!/usr/bin/env bash
# Installs what is missing, builds and starts the player's desktop window.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  echo "run: no desktop session (DISPLAY is not set); the program is build/bin/lumoapp" >&2
  exit 1
fi
exec build/bin/lumoapp
