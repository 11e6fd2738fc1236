#!/usr/bin/env bash
# Installs what is missing, builds, starts a local sample stream and opens the
# player's desktop window. Paste the printed address into the page and press Play.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
bash scripts/fixtures.sh

port=${LUMO_STREAM_PORT:-8088}
node tools/stream-server/server.mjs --port "$port" &
streams=$!
trap 'kill $streams 2>/dev/null || true' EXIT
sleep 0.5
echo
echo "sample stream (paste into the address field, then Play):"
echo "    http://127.0.0.1:$port/live/quads_aac.flv?loop=1"
echo "    ws://127.0.0.1:$port/live/h264_aac.flv?loop=1"
echo

if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  echo "run: no desktop session (DISPLAY is not set); start build/bin/lumoapp on one" >&2
  exit 1
fi
build/bin/lumoapp
