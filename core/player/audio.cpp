// Audio decoding and output: the host's output pulls samples; queued packets
// are decoded on demand, resampled to planar float stereo at the output rate
// and handed out from the FIFO. The packet last taken sets the audio clock.
#include <algorithm>
#include <cstdio>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "audio.h"
#include "clock.h"
#include "exports.h"
#include "host.h"
#include "log.h"
#include "notices.h"
#include "player.h"
#include "stall_watch.h"

namespace {

constexpr int kOutputFrameSamples = 8192;

void free_resampler(LpPlayer* p) {
  swr_free(&p->resampler);
  av_frame_free(&p->resampler_frame);
  av_channel_layout_uninit(&p->resampler_layout);
}

bool matches_resampler(const LpPlayer* p, const AVFrame* frame) {
  return p->resampler && frame->sample_rate == p->resampler_rate && frame->format == p->resampler_format &&
         av_channel_layout_compare(&frame->ch_layout, &p->resampler_layout) == 0;
}

// Makes the resampler for frames like `frame`. The first of a run is announced;
// a later change of rate, layout or format re-creates it rather than feeding it
// frames it was not made for.
void make_resampler(LpPlayer* p, const AVFrame* frame) {
  bool first_of_run = !p->resampler_frame && !p->run.audio_info_reported;
  free_resampler(p);
  AVFrame* out = av_frame_alloc();
  if (!out) return;
  out->format = AV_SAMPLE_FMT_FLTP;
  out->sample_rate = p->output_sample_rate;
  av_channel_layout_default(&out->ch_layout, 2);
  out->nb_samples = kOutputFrameSamples;
  if (av_frame_get_buffer(out, 0) < 0) {
    av_frame_free(&out);
    return;
  }
  p->resampler_frame = out;
  // Always resampling, even between equal rates, so the playback speed can be steered.
  if (swr_alloc_set_opts2(&p->resampler, &out->ch_layout, AV_SAMPLE_FMT_FLTP, out->sample_rate, &frame->ch_layout,
                          AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr) < 0 ||
      av_opt_set_int(p->resampler, "flags", SWR_FLAG_RESAMPLE, 0) < 0 || swr_init(p->resampler) < 0) {
    swr_free(&p->resampler);
  }
  p->resampler_rate = frame->sample_rate;
  p->resampler_format = frame->format;
  av_channel_layout_copy(&p->resampler_layout, &frame->ch_layout);

  const char* name = p->audio_decoder->codec->name;
  lp_log("audio info codec=%s ch=%d sr=%d nbs=%d fmt=%d", name, frame->ch_layout.nb_channels,
              frame->sample_rate, frame->nb_samples, frame->format);
  if (first_of_run) {
    p->audio_sample_rate = frame->sample_rate;
    p->audio_channels = frame->ch_layout.nb_channels;
    p->audio_bytes_per_sample = av_get_bytes_per_sample(AVSampleFormat(frame->format));
  }
  if (!p->run.audio_info_reported) {
    p->run.audio_info_reported = 1;
    lp_notice_audio_info(p, frame->sample_rate, frame->ch_layout.nb_channels, name);
  }
}

// Applies the playback-speed correction over the next second of output.
void steer_rate(LpPlayer* p) {
  int32_t ppm = lp_rate_correction(&p->run.rate_steer, p->buffer_time_ms);
  int distance = p->output_sample_rate;
  swr_set_compensation(p->resampler, int(-int64_t(ppm) * distance / 1000000), ppm ? distance : 0);
}

// How long `samples` of the output's rate play.
double samples_ms(const LpPlayer* p, int samples) {
  return p->output_sample_rate > 0 ? double(samples) * 1000 / p->output_sample_rate : 0;
}

}  // namespace

void lp_decode_audio_packet(LpPlayer* p, AVPacket* packet) {
  if (!p->audio_decoder) return;
  AVFrame* frame = p->decoded_frame;  // reused: decoding allocates no frame
  p->run.audio_bytes += packet->size;
  int sent = avcodec_send_packet(p->audio_decoder, packet);
  p->run.audio_refused = sent < 0;
  if (sent >= 0) {
    while (avcodec_receive_frame(p->audio_decoder, frame) >= 0) {
      if (!matches_resampler(p, frame)) make_resampler(p, frame);
      if (p->resampler) {
        steer_rate(p);
        int n = swr_convert(p->resampler, p->resampler_frame->data, kOutputFrameSamples,
                            const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
        if (n > 0) av_audio_fifo_write(p->audio_fifo, reinterpret_cast<void**>(p->resampler_frame->data), n);
      }
      av_frame_unref(frame);
    }
  }
}

// Releases the resampler of a run (lp_stop).
void lp_audio_release_run(LpPlayer* p) { free_resampler(p); }

LP_EXPORT int lp_audio_pull(LpPlayer* p, float* left, float* right, int frames) {
  LpCoreCall call;  // notices raised meanwhile wait until it returns
  if (p->run.on_demand && p->paused) return 0;
  if (!p->no_buffering && p->run.buffer_state != kLpBufferFull) return 0;
  if (frames < 0) return AVERROR(EINVAL);
  lp_rate_observe(&p->run.rate_steer, double(p->audio_queue.duration), frames, p->output_sample_rate);
  AVPacket* packet = p->pull_packet;  // reused: the pull allocates nothing per packet
  while (frames > av_audio_fifo_size(p->audio_fifo)) {
    if (lp_queue_get(&p->audio_queue, packet) != 1) return 0;
    int before = av_audio_fifo_size(p->audio_fifo);
    lp_decode_audio_packet(p, packet);
    p->run.audio_fifo_end_ms = double(packet->dts) + samples_ms(p, av_audio_fifo_size(p->audio_fifo) - before);
    av_packet_unref(packet);
  }
  // The clock is the stream time of the first sample handed out now, where
  // the output takes it from: re-based on every pull, not to the start of the
  // packet last decoded, which runs ahead of what is heard by what the FIFO
  // still held (a G.711 packet of 128 ms made the clock jump by as much).
  p->run.audio_clock_ms = int64_t(p->run.audio_fifo_end_ms - samples_ms(p, av_audio_fifo_size(p->audio_fifo)));
  p->run.wall_base_ms = lp_now_ms();
  if (p->paused) {
    av_audio_fifo_drain(p->audio_fifo, std::min(frames, av_audio_fifo_size(p->audio_fifo)));
    return 0;
  }
  void* planes[2] = {left, right};
  int read = av_audio_fifo_read(p->audio_fifo, planes, frames);
  if (read > 0) lp_note_output(&p->run.audio_watch, lp_now_us());
  return read < 0 ? AVERROR_BUG : read;
}

LP_EXPORT int lp_set_volume(LpPlayer* p, float volume) {
  host_audio_set_volume(p->audio_output, volume);
  return 0;
}

LP_EXPORT int lp_audio_state(LpPlayer* p) { return host_audio_state(p->audio_output); }

LP_EXPORT int lp_audio_resume(LpPlayer* p) {
  host_audio_resume(p->audio_output);
  return 1;
}
