#!/usr/bin/env bash
# Generates the test streams into build/fixtures with the native FFmpeg build.
# Settings are deterministic (single-threaded encoders, fixed GOPs, bit-exact
# muxing) so tests can rely on frame and packet counts. Regenerates only when
# this script or the FFmpeg build changed.
set -euo pipefail
cd "$(dirname "$0")/.."
here=scripts
prefix=$(bash $here/ffmpeg-build.sh native)
FF="$prefix/bin/ffmpeg"
out=build/fixtures
mkdir -p "$out"

stamp="$out/.stamp"
want=$(cat "$0" tests/fixtures/*.mjs tools/stream-server/flv.mjs | sha256sum | cut -c1-16)-$(basename "$prefix")
if [[ -f $stamp && "$(cat $stamp)" == "$want" ]]; then
  echo "fixtures: up to date in $out" >&2
  exit 0
fi
echo "fixtures: generating into $out" >&2

ff() { "$FF" -hide_banner -loglevel error -y "$@"; }
X264=(-c:v libx264 -preset veryfast -threads 1 -g 25 -keyint_min 25 -sc_threshold 0 -pix_fmt yuv420p)
X265=(-c:v libx265 -preset veryfast -pix_fmt yuv420p
      -x265-params "pools=1:frame-threads=1:keyint=25:min-keyint=25:scenecut=0:bframes=0:log-level=error")
BITEXACT=(-fflags +bitexact -flags:v +bitexact -flags:a +bitexact -map_metadata -1)
video() { echo "testsrc2=size=$1:rate=25:duration=$2"; }
tone() { echo "sine=frequency=440:sample_rate=$1:duration=$2"; }

# H.264 (no B-frames) + AAC 44.1 kHz stereo
ff -f lavfi -i "$(video 320x240 2)" -f lavfi -i "$(tone 44100 2)" \
   "${X264[@]}" -bf 0 -profile:v main -c:a aac -b:a 64k -ac 2 "${BITEXACT[@]}" "$out/h264_aac.flv"
# H.264 + G.711 A-law and mu-law (8 kHz mono, as FLV allows)
ff -f lavfi -i "$(video 320x240 2)" -f lavfi -i "$(tone 8000 2)" \
   "${X264[@]}" -bf 0 -c:a pcm_alaw -ar 8000 -ac 1 "${BITEXACT[@]}" "$out/h264_alaw.flv"
ff -f lavfi -i "$(video 320x240 2)" -f lavfi -i "$(tone 8000 2)" \
   "${X264[@]}" -bf 0 -c:a pcm_mulaw -ar 8000 -ac 1 "${BITEXACT[@]}" "$out/h264_mulaw.flv"
# H.264 only, AAC only, H.264 + MP3
ff -f lavfi -i "$(video 320x240 2)" "${X264[@]}" -bf 0 "${BITEXACT[@]}" "$out/h264_only.flv"
ff -f lavfi -i "$(tone 44100 2)" -c:a aac -b:a 64k -ac 2 "${BITEXACT[@]}" "$out/aac_only.flv"
ff -f lavfi -i "$(video 320x240 2)" -f lavfi -i "$(tone 44100 2)" \
   "${X264[@]}" -bf 0 -c:a libmp3lame -b:a 64k "${BITEXACT[@]}" "$out/h264_mp3.flv"
# HEVC + AAC in enhanced FLV (FourCC hvc1)
ff -f lavfi -i "$(video 320x240 2)" -f lavfi -i "$(tone 44100 2)" \
   "${X265[@]}" -c:a aac -b:a 64k -ac 2 "${BITEXACT[@]}" "$out/hevc_aac.flv"
# HEVC Main 10 (10-bit samples) + AAC
ff -f lavfi -i "$(video 320x240 2)" -f lavfi -i "$(tone 44100 2)" \
   "${X265[@]}" -pix_fmt yuv420p10le -c:a aac -b:a 64k -ac 2 "${BITEXACT[@]}" "$out/hevc_main10.flv"
# H.264 with B-frames, so packets carry composition time offsets
ff -f lavfi -i "$(video 320x240 2)" -f lavfi -i "$(tone 44100 2)" \
   "${X264[@]}" -bf 2 -b_strategy 0 -profile:v high -c:a aac -b:a 64k -ac 2 "${BITEXACT[@]}" "$out/h264_bframes.flv"
# A stream whose picture size changes midway: two encodes joined the way a live
# source sends them, a new sequence header at the switch and continuous times.
ff -f lavfi -i "$(video 320x240 1)" -f lavfi -i "$(tone 44100 1)" \
   "${X264[@]}" -bf 0 -c:a aac -b:a 64k -ac 2 "${BITEXACT[@]}" "$out/.part_a.flv"
ff -f lavfi -i "$(video 480x360 1)" -f lavfi -i "$(tone 44100 1)" \
   "${X264[@]}" -bf 0 -c:a aac -b:a 64k -ac 2 "${BITEXACT[@]}" "$out/.part_b.flv"
node tests/fixtures/flv-splice.mjs "$out/size_change.flv" "$out/.part_a.flv" "$out/.part_b.flv"
rm -f "$out"/.part_*.flv
# AAC whose sample rate and layout change midway (44.1 kHz stereo, then 22.05 kHz mono)
ff -f lavfi -i "$(tone 44100 1)" -c:a aac -b:a 64k -ac 2 "${BITEXACT[@]}" "$out/.part_a.flv"
ff -f lavfi -i "$(tone 22050 1)" -c:a aac -b:a 32k -ac 1 "${BITEXACT[@]}" "$out/.part_b.flv"
node tests/fixtures/flv-splice.mjs "$out/aac_rate_change.flv" "$out/.part_a.flv" "$out/.part_b.flv"
rm -f "$out"/.part_*.flv
# The quadrants' YUV values are BT.709 colours, and the streams say so (an
# untagged picture under 720 lines would be taken as BT.601): the tags are
# written into the bitstream's VUI afterwards, since tagging the encoder's
# output would make FFmpeg convert the pictures into that colour space first.
QUADS_709=(-bsf:v h264_metadata=matrix_coefficients=1:colour_primaries=1:transfer_characteristics=1)
QUADS_709_HEVC=(-bsf:v hevc_metadata=matrix_coefficients=1:colour_primaries=1:transfer_characteristics=1)
# Four quadrants of known YUV values, encoded losslessly (renderer colour checks);
# 1920 x 1080 so the scale modes can be checked against a worked example, and a
# 854 x 480 one whose decoded rows carry padding past the visible width.
for size in 1920x1080 854x480; do
  node tests/fixtures/colour-quads.mjs ${size/x/ } 10 > "$out/.quads.yuv"
  ff -f rawvideo -pix_fmt yuv420p -s $size -r 25 -i "$out/.quads.yuv" -c:v libx264 -qp 0 -preset ultrafast \
     -threads 1 -g 25 -bf 0 "${QUADS_709[@]}" "${BITEXACT[@]}" "$out/colour_quads_${size%%x*}.flv"
  rm -f "$out/.quads.yuv"
done
# The quadrants at 640 x 360 with an AAC tone: the page tests' stream.
node tests/fixtures/colour-quads.mjs 640 360 100 > "$out/.quads.yuv"
ff -f rawvideo -pix_fmt yuv420p -s 640x360 -r 25 -i "$out/.quads.yuv" -f lavfi -i "$(tone 44100 4)" \
   -c:v libx264 -qp 10 -preset ultrafast -threads 1 -g 25 -bf 0 -c:a aac -b:a 64k -ac 2 \
   "${QUADS_709[@]}" "${BITEXACT[@]}" "$out/quads_aac.flv"
# The same picture in every kind of stream the decode paths must show (the
# window's matrix test): H.264 with B-frames, HEVC in enhanced and legacy FLV,
# HEVC Main 10, H.264 with G.711, and a size change midway (640 x 360 -> 320 x 180).
QUADS_264=(-c:v libx264 -qp 10 -preset ultrafast -threads 1 -g 25 -pix_fmt yuv420p "${QUADS_709[@]}")
QUADS_265=("${QUADS_709_HEVC[@]}" -c:v libx265 -preset ultrafast
           -x265-params "pools=1:frame-threads=1:keyint=25:min-keyint=25:scenecut=0:bframes=0:qp=10:log-level=error")
quads_in=(-f rawvideo -pix_fmt yuv420p -s 640x360 -r 25 -i "$out/.quads.yuv" -f lavfi -i "$(tone 44100 4)")
ff "${quads_in[@]}" "${QUADS_264[@]}" -bf 2 -b_strategy 0 -profile:v high -c:a aac -b:a 64k -ac 2 \
   "${BITEXACT[@]}" "$out/quads_bframes.flv"
ff "${quads_in[@]}" "${QUADS_265[@]}" -pix_fmt yuv420p -c:a aac -b:a 64k -ac 2 "${BITEXACT[@]}" "$out/quads_hevc.flv"
node tests/fixtures/flv-legacy-hevc.mjs "$out/quads_hevc.flv" "$out/quads_hevc_legacy.flv"
ff "${quads_in[@]}" "${QUADS_265[@]}" -pix_fmt yuv420p10le -c:a aac -b:a 64k -ac 2 "${BITEXACT[@]}" "$out/quads_main10.flv"
ff -f rawvideo -pix_fmt yuv420p -s 640x360 -r 25 -i "$out/.quads.yuv" -f lavfi -i "$(tone 8000 4)" \
   "${QUADS_264[@]}" -bf 0 -c:a pcm_alaw -ar 8000 -ac 1 "${BITEXACT[@]}" "$out/quads_alaw.flv"
rm -f "$out/.quads.yuv"
for size in 640x360 320x180; do
  node tests/fixtures/colour-quads.mjs ${size/x/ } 50 > "$out/.quads.yuv"
  ff -f rawvideo -pix_fmt yuv420p -s $size -r 25 -i "$out/.quads.yuv" -f lavfi -i "$(tone 44100 2)" \
     "${QUADS_264[@]}" -bf 0 -c:a aac -b:a 64k -ac 2 "${BITEXACT[@]}" "$out/.part_$size.flv"
done
node tests/fixtures/flv-splice.mjs "$out/quads_size_change.flv" "$out/.part_640x360.flv" "$out/.part_320x180.flv"
rm -f "$out/.quads.yuv" "$out"/.part_*.flv
# A camera set up anew with another codec and size, timestamps going on (a new
# configuration record, no new file header), in each direction
node tests/fixtures/flv-splice.mjs "$out/codec_change_h264_hevc.flv" "$out/h264_aac.flv" "$out/quads_hevc.flv"
node tests/fixtures/flv-splice.mjs "$out/codec_change_hevc_h264.flv" "$out/quads_hevc.flv" "$out/h264_aac.flv"
# AAC frames that already carry an ADTS header inside the FLV packet (FFmpeg's
# ADTS muxer writes each header), and two recordings joined one after the
# other: a second file header where a tag is due, timestamps from 0 again.
ff -i "$out/quads_aac.flv" -vn -c:a copy -f adts "$out/.adts.aac"
node tests/fixtures/flv-adts.mjs "$out/quads_adts.flv" "$out/quads_aac.flv" "$out/.adts.aac"
rm -f "$out/.adts.aac"
cat "$out/quads_aac.flv" "$out/quads_aac.flv" > "$out/quads_joined.flv"
# 1080p streams for the decode benchmark
ff -f lavfi -i "$(video 1920x1080 4)" "${X264[@]}" -bf 2 -profile:v high -b:v 6M "${BITEXACT[@]}" "$out/bench_1080p_h264.flv"
ff -f lavfi -i "$(video 1920x1080 4)" "${X265[@]}" -b:v 4M "${BITEXACT[@]}" "$out/bench_1080p_hevc.flv"
# The same scene zooming in, as a camera that zooms or pans: every block moves
# by fractions of a pixel, so the decoder interpolates (testsrc2 alone moves by whole pixels)
ff -f lavfi -i "$(video 1920x1080 4)" -vf "scale=w='1920+6*n':h='1080+6*n*9/16':eval=frame,crop=1920:1080" \
   "${X264[@]}" -bf 2 -profile:v high -b:v 6M "${BITEXACT[@]}" "$out/bench_1080p_zoom_h264.flv"
# Fades with B-frames, so the encoders choose weighted prediction; an odd size
# (not a multiple of 16) leaves partial blocks at the right and bottom edges
node tests/fixtures/fade.mjs 360 200 75 > "$out/.fade.yuv"
ff -f rawvideo -pix_fmt yuv420p -s 360x200 -r 25 -i "$out/.fade.yuv" "${X264[@]}" -bf 3 -b_strategy 0 \
   -weightp 2 -profile:v high "${BITEXACT[@]}" "$out/fade_h264.flv"
ff -f rawvideo -pix_fmt yuv420p -s 360x200 -r 25 -i "$out/.fade.yuv" -c:v libx265 -preset medium -pix_fmt yuv420p \
   -x265-params "pools=1:frame-threads=1:keyint=25:min-keyint=25:scenecut=0:bframes=3:weightp=1:weightb=1:log-level=error" \
   "${BITEXACT[@]}" "$out/fade_hevc.flv"
rm -f "$out/.fade.yuv"
# A 720p30 camera-like stream (H.264 main, AAC) for the many-players benchmark
ff -f lavfi -i "testsrc2=size=1280x720:rate=30:duration=4" -f lavfi -i "$(tone 44100 4)" \
   "${X264[@]}" -g 30 -keyint_min 30 -bf 0 -profile:v main -b:v 2500k -c:a aac -b:a 64k -ac 2 \
   "${BITEXACT[@]}" "$out/bench_720p30_h264.flv"
# A camera's sub-stream (640 x 360, 25 fps, H.264 main, AAC) for the wall of nine
ff -f lavfi -i "testsrc2=size=640x360:rate=25:duration=4" -f lavfi -i "$(tone 44100 4)" \
   "${X264[@]}" -bf 0 -profile:v main -b:v 600k -c:a aac -b:a 64k -ac 2 \
   "${BITEXACT[@]}" "$out/bench_360p25_h264.flv"

# A 4K25 H.265 camera stream for the heavy-streams benchmark and the threaded
# core's checks: reference pictures only (no B pictures), a key picture every
# 2 s, 10 Mbit/s, sensor noise on every pixel
node tests/fixtures/camera.mjs 3840 2160 100 |
  ff -f rawvideo -pix_fmt yuv420p -s 3840x2160 -r 25 -i pipe:0 -f lavfi -i "$(tone 44100 4)" \
     -c:v libx265 -preset ultrafast -pix_fmt yuv420p -b:v 10M \
     -x265-params "pools=2:frame-threads=1:keyint=50:min-keyint=50:scenecut=0:bframes=0:log-level=error" \
     -c:a aac -b:a 64k -ac 2 "${BITEXACT[@]}" "$out/camera_2160p25_hevc.flv"

# A 1080p25 H.264 stream whose key pictures (every 2 s) are about 2.8 MB and
# slow to decode, the pictures between them small: for the gaps benchmark
node tests/fixtures/camera.mjs 1920 1080 100 still |
  ff -f rawvideo -pix_fmt yuv420p -s 1920x1080 -r 25 -i pipe:0 -f lavfi -i "$(tone 44100 4)" \
     "${X264[@]}" -g 50 -keyint_min 50 -bf 0 -profile:v high -qp 2 -c:a aac -b:a 64k -ac 2 \
     "${BITEXACT[@]}" "$out/bench_1080p_bigkey_h264.flv"

echo "$want" > "$stamp"
ls -l "$out" >&2
