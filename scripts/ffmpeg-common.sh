# Shared settings of the FFmpeg scripts (sourced, not run).
FFMPEG_DEBIAN_VERSION="7:7.1.5-0+deb13u1"
FFMPEG_UPSTREAM="7.1.5"
FFMPEG_SUITE="trixie"
LP_CACHE="${LP_CACHE:-$HOME/.cache/lumoplayer}"
mkdir -p "$LP_CACHE"
