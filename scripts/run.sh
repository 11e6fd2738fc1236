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
# The demo pages' server: wss on 8443 with a self-signed certificate for localhost.
node tools/demo-server/server.mjs --port 8443 &
demo=$!
trap 'kill $streams $demo 2>/dev/null || true' EXIT
for _ in $(seq 50); do [[ -s build/demo-cert/cert.pem ]] && break; sleep 0.2; done
echo
echo "sample streams (paste one into the address field, then Play):"
echo "    http://127.0.0.1:$port/live/h264_aac.flv?loop=1       moving test picture with a clock, and a tone"
echo "    ws://127.0.0.1:$port/live/hevc_aac.flv?loop=1         the same in H.265, over WebSocket"
echo "    http://127.0.0.1:$port/live/quads_aac.flv?loop=1      still colour quadrants (for checking colours)"
echo "demo pages (audio worklet, chat, control bar; linked under MORE:) play from wss://localhost:8443"
echo

if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  echo "run: no desktop session (DISPLAY is not set); start build/bin/lumoapp on one" >&2
  exit 1
fi
LUMO_DEMO_CERT="$PWD/build/demo-cert/cert.pem" LUMO_DEMO_HOST=localhost build/bin/lumoapp
