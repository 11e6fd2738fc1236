// One video decoder, the same wherever video is decoded (the page's thread or
// the video worker): packets in, pictures out with their colour, the show rule
// after decoding errors, a new configuration of the stream taken at its next
// key picture (another codec, or other parameters), the skip settings, and
// frame threads when one thread cannot keep up.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "decode_threads.h"
#include "picture.h"
#include "picture_convert.h"

struct LpVideoDecoderSettings {
  int32_t skip_loop_filter;  // AVDiscard level
  bool skip_error_frame;     // after rejected data, show nothing until a key picture
};

// Why a packet gave no picture, as far as the decoder can tell.
enum LpNoPicture : uint8_t {
  kLpNoPictureHeld = 0,      // held back for reordering, or skipped on purpose
  kLpNoPictureNoKey = 1,     // no key picture has reached the decoder yet
  kLpNoPictureRefused = 2,   // the decoder rejects the stream's data
  kLpNoPictureNoDecoder = 3, // there is no decoder (it could not be opened)
  kLpNoPictureShed = 4,      // not decoded: the decoding pool shed it to keep every tile on time
};

struct LpVideoDecoder {
  AVCodecContext* context;
  int32_t codec_id;       // of the open decoder
  int32_t next_codec_id;  // a new configuration: opened anew for it at the next key picture (0 = none)
  LpVideoDecoderSettings settings;
  LpDecodeThreads threads;
  int32_t threads_granted;  // the most frame threads this decoder may use (0: no limit); kept across reopening
  uint8_t wait_for_key;  // the decoder rejected data: see lp_show_decoded
  uint8_t key_seen;      // a key picture was sent since the decoder opened
  int32_t refused_in_row;  // packets rejected one after the other
  AVFrame* frame;
  LpConvertBuffer convert;  // pictures that are not 8-bit planar YUV, converted
  char failure[128];        // why the decoder could not be opened, when it could not
};

// What one packet gave.
struct LpDecodeOutcome {
  int32_t pictures;    // pictures received (shown or not)
  bool decoded_whole;  // one of them decoded without errors
  bool failed;         // no decoder any more: reopening it failed (`failure` says why)
  LpNoPicture why_none;  // when no picture came
};

// Receives each picture to show; `frame` holds it, and the sink may take its
// reference (av_frame_move_ref). The picture's planes are valid during the call.
typedef void (*LpPictureSink)(void* user, const LpPicture* picture, AVFrame* frame);

// Opens the decoder for the FFmpeg codec id on one thread; false with the
// reason in `failure`.
bool lp_video_decoder_open(LpVideoDecoder* decoder, int codec_id, LpVideoDecoderSettings settings);
// A new configuration record of `codec_id` arrived: the decoder is opened
// anew for it before the next key picture (the pictures the old one holds are
// shown first).
void lp_video_decoder_configure(LpVideoDecoder* decoder, int codec_id);
// Sends one access unit with `skip_frame` (an AVDiscard level) and hands each
// picture to show to `sink`.
LpDecodeOutcome lp_video_decoder_decode(LpVideoDecoder* decoder, AVPacket* packet, int skip_frame, LpPictureSink sink,
                                        void* user);
// The most frame threads the decoder may use from now on (0: no limit).
void lp_video_decoder_grant_threads(LpVideoDecoder* decoder, int threads);
// Frees the decoder and what it holds; the record may be opened again.
void lp_video_decoder_close(LpVideoDecoder* decoder);
inline bool lp_video_decoder_is_open(const LpVideoDecoder* decoder) { return decoder->context != nullptr; }
