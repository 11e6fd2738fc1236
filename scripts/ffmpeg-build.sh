#!/usr/bin/env bash
# Builds FFmpeg for one target into the cache and prints the install prefix.
#   ffmpeg-build.sh wasm    libavcodec/libavutil/libswresample for the WebAssembly core,
#                           with our simd128 kernels hooked in (core/ffmpeg)
#   ffmpeg-build.sh wasm-threads  the same with threads (pthreads over a shared memory),
#                           for the threaded core pages that are cross-origin isolated load
#   ffmpeg-build.sh native  the same libraries for native tests and benchmarks, plus the
#                           ffmpeg/ffprobe programs used to make and inspect test streams
# The cache key is the FFmpeg version plus the whole configuration, so a changed
# option rebuilds and an unchanged one is reused.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/ffmpeg-common.sh"
target="${1:?usage: ffmpeg-build.sh wasm|wasm-threads|native}"

common=(--disable-everything --disable-doc --disable-debug --disable-autodetect
        --disable-network --disable-avdevice --disable-postproc --enable-static --disable-shared)
decoders=h264,hevc,aac,pcm_alaw,pcm_mulaw
parsers=h264,hevc,aac

case "$target" in
  wasm|wasm-threads)
    # The hot code's flags; the patch gives the rest -Oz (bench/decode measures both).
    WASM_OPT="${LP_WASM_OPT:--O3 -msimd128}"
    threads=(--disable-pthreads)
    [[ $target == wasm-threads ]] && threads=(--enable-pthreads)
    config=("${common[@]}" --target-os=none --arch=x86_32 --enable-cross-compile
            --disable-asm --disable-inline-asm --disable-programs --disable-avformat
            --disable-avfilter --disable-swscale "${threads[@]}" --disable-runtime-cpudetect
            --enable-decoder=$decoders --enable-parser=$parsers --enable-swresample
            --cc=emcc --cxx=em++ --ar=emar --ranlib=emranlib --nm=emnm
            "--optflags=$WASM_OPT")
    [[ $target == wasm-threads ]] && config+=(--extra-cflags=-pthread --extra-ldflags=-pthread)
    ;;
  native)
    config=("${common[@]}" --enable-gpl --enable-libx264 --enable-libx265 --enable-libmp3lame
            --enable-pic --enable-swresample --enable-swscale --enable-avformat --enable-avfilter
            --enable-decoder=$decoders,wrapped_avframe,mp3float,mp3,rawvideo,pcm_s16le,pcm_f32le,png,mjpeg,opus
            --enable-encoder=libx264,libx265,libmp3lame,aac,pcm_alaw,pcm_mulaw,rawvideo,pcm_s16le,pcm_f32le,png,mjpeg,wrapped_avframe
            --enable-parser=$parsers,mpegaudio,opus,png,mjpeg
            --enable-demuxer=flv,live_flv,mov,h264,hevc,aac,wav,rawvideo,image2,mp3,concat,matroska,ogg,png_pipe,mjpeg,lavfi
            --enable-muxer=flv,mp4,mov,framemd5,md5,null,rawvideo,h264,hevc,adts,wav,framecrc,image2,f32le,s16le,matroska
            --enable-bsf=h264_mp4toannexb,hevc_mp4toannexb,extract_extradata,aac_adtstoasc,h264_metadata,hevc_metadata,null
            --enable-protocol=file,pipe
            --enable-filter=testsrc,testsrc2,smptebars,color,sine,anullsrc,aevalsrc,scale,format,aformat,aresample,anull,null,concat,setpts,asetpts,fps,trim,atrim,volume,drawbox,pad,crop,split,asplit,amix,aformat,anoisesrc
            --enable-avdevice --enable-indev=lavfi)
    ;;
  *) echo "unknown target $target" >&2; exit 2 ;;
esac

# The WebAssembly build carries our simd128 kernels and a patch (core/ffmpeg)
# that hooks them into FFmpeg's DSP set-up and optimises all but the decoders'
# hot code for size; both are part of the key.
patches=()
[[ $target == wasm* ]] && patches=("$here/../core/ffmpeg"/*)
key=$( (printf '%s\n' "$FFMPEG_DEBIAN_VERSION" "$target" "${config[@]}"; cat "${patches[@]}" /dev/null) | sha256sum | cut -c1-12)
prefix="$LP_CACHE/ffmpeg-$FFMPEG_UPSTREAM-$target-$key"
if [[ -f "$prefix/.complete" ]]; then
  echo "ffmpeg-build: reusing cached $target build $prefix" >&2
  echo "$prefix"
  exit 0
fi

src=$(bash "$here/ffmpeg-source.sh")
build="$LP_CACHE/build-$target-$key"
rm -rf "$build" "$prefix"; mkdir -p "$build"
echo "ffmpeg-build: building $target FFmpeg $FFMPEG_UPSTREAM into $prefix (several minutes)" >&2
log="$build/build.log"
(
  cd "$build"
  if [[ $target == wasm* ]]; then
    export NODE_PATH=/usr/share/nodejs EMSDK_PYTHON=/usr/bin/python3
    # A patched copy of the source: the cached source stays as Debian ships it.
    cp -r "$src" "$build/source"
    src="$build/source"
    patch -d "$src" -p1 -s < "$here/../core/ffmpeg/wasm-build.patch"
    mkdir -p "$src/libavcodec/lumo"
    cp "$here/../core/ffmpeg"/*.[ch] "$src/libavcodec/lumo/"
  fi
  "$src/configure" --prefix="$prefix" "${config[@]}"
  make -j"$(nproc)"
  make install
  if [[ $target == wasm* ]]; then
    # FFmpeg's internal headers and this build's configuration, for the checks
    # of our kernels against FFmpeg's C functions (tests/wasm/kernel_check.c)
    mkdir -p "$prefix/internal"
    cp config.h config_components.h "$prefix/internal/"
    (cd "$src" && find libavcodec libavutil -name '*.h' -exec cp --parents -t "$prefix/internal/" {} +)
  fi
) > "$log" 2>&1 || { tail -40 "$log" >&2; echo "ffmpeg-build: $target build failed, log: $log" >&2; exit 1; }
printf "%s\n" "${config[@]}" > "$prefix/.config"
touch "$prefix/.complete"
rm -rf "$build"
# Older builds of this target are superseded by this configuration.
# (Twelve characters of key: the wasm target's older builds are not the wasm-threads target's.)
for old in "$LP_CACHE"/ffmpeg-*-"$target"-????????????; do
  [[ "$old" != "$prefix" ]] && rm -rf "$old"
done
echo "$prefix"
