#include "video_decoder.h"

#include <cstdio>

#include "clock.h"
#include "codec.h"
#include "log.h"

namespace {

bool open_context(LpVideoDecoder* d, int codec_id, int threads) {
  d->failure[0] = 0;
  d->context = lp_open_codec(codec_id, d->settings.skip_loop_filter, d->settings.skip_error_frame, threads, d->failure,
                             sizeof d->failure);
  if (!d->context) return false;
  d->codec_id = codec_id;
  d->key_seen = 0;
  d->refused_in_row = 0;
  lp_threads_opened(&d->threads, threads, d->threads_granted);
  return true;
}

// Hands the pictures the decoder has ready to the sink; `cost_us` gathers
// the time spent in the decoder (read only when `measured`).
void receive(LpVideoDecoder* d, bool key, bool measured, int64_t* cost_us, LpDecodeOutcome* outcome,
             LpPictureSink sink, void* user) {
  AVFrame* frame = d->frame;  // reused: decoding allocates no frame
  for (;;) {
    int64_t asked = measured ? lp_now_us() : 0;
    int got = avcodec_receive_frame(d->context, frame);
    if (measured) *cost_us += lp_now_us() - asked;
    if (got < 0) break;
    outcome->pictures++;
    outcome->decoded_whole =
        outcome->decoded_whole || (frame->decode_error_flags == 0 && !(frame->flags & AV_FRAME_FLAG_CORRUPT));
    lp_threads_note_picture(&d->threads, frame->width, frame->height);
    LpPicture picture{};
    if (lp_show_decoded(&d->wait_for_key, key, d->settings.skip_error_frame) &&
        lp_picture_from_frame(frame, &d->convert, &picture)) {
      picture.decoder_threads = d->threads.threads;
      sink(user, &picture, frame);
    }
    av_frame_unref(frame);
  }
}

// Opens the decoder anew before a key picture, for a new configuration or
// with other threads. The pictures the old one still holds are drained and
// shown first, so none is lost, repeated or shown broken.
bool reopen(LpVideoDecoder* d, LpDecodeOutcome* outcome, LpPictureSink sink, void* user) {
  int64_t unused = 0;
  if (avcodec_send_packet(d->context, nullptr) >= 0) receive(d, false, false, &unused, outcome, sink, user);
  avcodec_free_context(&d->context);
  bool new_stream = d->next_codec_id != 0;
  int codec_id = new_stream ? d->next_codec_id : d->codec_id;
  d->next_codec_id = 0;
  // A new stream is judged afresh, from one thread.
  if (new_stream) d->threads = LpDecodeThreads{};
  int threads = new_stream ? 1 : d->threads.wanted;
  if (!open_context(d, codec_id, threads)) {
    lp_log("%s", d->failure);
    return false;
  }
  if (new_stream) {
    lp_log("video decoder opened anew for %s", avcodec_get_name(AVCodecID(codec_id)));
  } else {
    lp_log("video decoding with %d thread%s", d->threads.threads, d->threads.threads == 1 ? "" : "s");
  }
  return true;
}

}  // namespace

bool lp_video_decoder_open(LpVideoDecoder* d, int codec_id, LpVideoDecoderSettings settings) {
  lp_video_decoder_close(d);
  d->settings = settings;
  d->frame = av_frame_alloc();
  if (!d->frame) {
    std::snprintf(d->failure, sizeof d->failure, "no memory for a video decoder");
    return false;
  }
  // One thread to begin with: threads come on only when one cannot keep up.
  return open_context(d, codec_id, 1);
}

void lp_video_decoder_configure(LpVideoDecoder* d, int codec_id) {
  if (d->context) d->next_codec_id = codec_id;
}

LpDecodeOutcome lp_video_decoder_decode(LpVideoDecoder* d, AVPacket* packet, int skip_frame, LpPictureSink sink,
                                        void* user) {
  LpDecodeOutcome outcome{};
  if (!d->context) {
    outcome.why_none = kLpNoPictureNoDecoder;
    return outcome;
  }
  bool key = packet->flags & AV_PKT_FLAG_KEY;
  LpDecodeThreads* threads = &d->threads;
  lp_threads_note_packet(threads, packet->dts);
  if (key && (d->next_codec_id || lp_threads_reopen_now(threads, key)) && !reopen(d, &outcome, sink, user)) {
    outcome.failed = true;
    outcome.why_none = kLpNoPictureNoDecoder;
    return outcome;
  }
  d->context->skip_frame = AVDiscard(skip_frame);
  d->key_seen = d->key_seen || key;
  // One thread's time for this picture (the calls' time alone: with frame
  // threads the calls only hand work over, and the figure is not used).
  bool measured = lp_threads_measured(threads);
  int64_t sending = measured ? lp_now_us() : 0;
  int sent = avcodec_send_packet(d->context, packet);
  int64_t cost = measured ? lp_now_us() - sending : 0;
  if (sent == AVERROR_INVALIDDATA) d->wait_for_key = 1;
  int before = outcome.pictures;
  if (sent >= 0) receive(d, key, measured, &cost, &outcome, sink, user);
  bool received = outcome.pictures > before;
  if (received && measured) lp_threads_note_cost(threads, double(cost) / 1000);
  d->refused_in_row = sent < 0 ? d->refused_in_row + 1 : received ? 0 : d->refused_in_row;
  if (!received) {
    // Before any key picture a decoder rejects what refers to one: that is waiting, not refusing.
    outcome.why_none = !d->key_seen            ? kLpNoPictureNoKey
                       : d->refused_in_row > 0 ? kLpNoPictureRefused
                                               : kLpNoPictureHeld;
  }
  return outcome;
}

void lp_video_decoder_grant_threads(LpVideoDecoder* d, int threads) {
  d->threads_granted = threads > 0 ? threads : 0;
  lp_threads_grant(&d->threads, d->threads_granted);
}

void lp_video_decoder_close(LpVideoDecoder* d) {
  avcodec_free_context(&d->context);
  av_frame_free(&d->frame);
  lp_convert_buffer_free(&d->convert);
  // A closed decoder keeps only its settings and its grant.
  *d = LpVideoDecoder{.settings = d->settings, .threads_granted = d->threads_granted};
}
