#!/usr/bin/env bash
# Fetches Debian's FFmpeg 7.1 source package into the cache (checked against its
# .dsc). Prints the unpacked source directory.
set -euo pipefail
source "$(dirname "$0")/ffmpeg-common.sh"
exec bash "$(dirname "$0")/debian-source.sh" ffmpeg "$FFMPEG_DEBIAN_VERSION" "$FFMPEG_SUITE" "ffmpeg-$FFMPEG_UPSTREAM"
