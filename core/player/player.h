// The player instance: one zero-filled record per player, created by
// lp_create and handed first to every per-player entry point and callback.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "audio_rate.h"
#include "decode_threads.h"
#include "demux.h"
#include "flv_reader.h"
#include "held_pictures.h"
#include "output.h"
#include "packet_queue.h"
#include "picture_convert.h"
#include "sm4.h"
#include "video_decoder.h"

struct AVAudioFifo;
struct AVCodecContext;
struct AVFrame;
struct SwrContext;

// How far the buffer has filled since the run began (or since it ran dry).
enum LpBufferState : int32_t {
  kLpBufferEmpty = 0,
  kLpBufferBuffering = 1,  // packets arriving, not yet the buffer time's worth
  kLpBufferFull = 2,       // playing
};

// The stall watch's view of one track (wall clock, microseconds; 0 = never).
struct LpTrackWatch {
  int64_t first_arrived_us;  // the run's first data of the track
  int64_t arrived_us;        // its latest data
  int64_t output_us;         // the last picture shown, or sound played
  int64_t said_us;           // when a stall was last said
  int32_t waiting;           // packets arrived since the last output
};

// Everything one run of a stream learns and counts, from lp_start to the next
// lp_start, which begins again from a fresh record: nothing of an earlier
// stream (its mode, its counters, its decoder's state) leaks into the next.
struct LpRun {
  LpBufferState buffer_state;
  uint8_t on_demand;  // the stream's metadata gave a duration: a file, not live
  uint8_t audio_info_reported;
  uint8_t video_info_reported;
  uint8_t video_info_h265;  // the codec the last video information named
  int32_t video_info_width;  // and the size (video_width may be a new record's already)
  int32_t video_info_height;
  uint8_t worker_in_flight;  // decode calls out at the worker (at most kLpWorkerCallsInFlight)
  uint8_t feed_failed;  // the host's decoder failed this run: the core decodes video itself
  uint8_t key_warning_given;
  uint8_t queue_warning_given;  // a queue shed packets for its bound (said once a run)

  int32_t next_stream_index;
  int32_t audio_stream_index;  // -1 until the stream has audio
  int32_t video_stream_index;  // -1 until the stream has video
  int32_t video_width;
  int32_t video_height;
  uint32_t last_config_checksum;
  uint8_t config_seen;  // a video configuration record came this run
  uint8_t config_h265;  // the codec of the latest record
  uint32_t configuration;          // records unlike the one before, this run: tags the video packets queued
  uint32_t configuration_applied;  // the configuration the decoders are set up for
  // Where the latest configuration took over (the pts of its key picture):
  // pictures before it, still to be shown, are of the codec before it.
  uint8_t configuration_switching;
  uint8_t codec_before_h265;
  int64_t configuration_from_pts;
  uint8_t no_picture;   // LpNoPicture: why the last packet decoded gave no picture
  uint8_t audio_refused;  // the audio decoder rejected the last packet
  LpTrackWatch video_watch;
  LpTrackWatch audio_watch;

  // Clocks (milliseconds of stream time unless named _us: wall clock).
  int64_t audio_clock_ms;
  double audio_fifo_end_ms;  // stream time at the end of the decoded samples waiting in the FIFO
  int64_t video_base_ms;
  int64_t wall_base_ms;
  int64_t last_video_dts_ms;
  // Added to video timestamps where they meet the audio clock: non-zero once
  // video turned out stamped on a clock of its own, seconds away from audio's.
  int64_t video_rebase_ms;
  uint8_t clocks_apart_warned;
  LpRateSteer rate_steer;  // playback speed kept so the audio queue stays near the buffer time
  int64_t catch_up_interval_us;
  int64_t last_catch_up_check_us;
  int64_t last_picture_us;  // with a key set: wall clock of the last good picture (0 = none yet)

  uint8_t shedding;  // LpShedding: how much the video decoder skips while behind
  int64_t late_since_dts;  // first packet of the current stretch released late (AV_NOPTS_VALUE: none)
  double decode_cost_ms;     // a picture's decoding time, averaged (to the worker and back)
  double tick_gap_ms;        // time between video ticks, averaged: long when the page's thread is saturated
  int64_t last_tick_us;
  double frame_interval_ms;  // the stream's time between pictures, averaged
  uint32_t worker_first_call;  // the first worker call of this run: replies to earlier ones are stale
  uint32_t worker_call_ids[2];  // the decoding calls in flight, oldest first
  int64_t worker_call_us[2];  // when each was made
  bool worker_call_discarding[2];  // whether each went out with non-reference pictures discarded
  int64_t worker_reply_us;    // when the worker's last decoding reply came
  int32_t worker_codec_asked;  // the codec the worker was last asked to decode (0 = none yet)
  uint8_t worker_failed;  // the worker died or failed this run: the page decodes from here on
  int32_t decoder_threads;    // threads of the core's video decoder, here or in the worker (0 = none yet)

  // Statistics of the current second, and pictures shown late.
  int32_t frame_count;
  int32_t skipped_frames;  // pictures load shedding left undecoded or unshown
  int32_t video_bytes;
  int32_t audio_bytes;
  int64_t late_frames;
};

// A run as it begins.
LpRun lp_run_fresh();

// The player instance, its fields grouped by what owns them and how long they
// live. Only the run is made fresh by lp_start; the rest is set up by
// lp_create (or by the setters) and released by lp_stop or lp_destroy as noted.
struct LpPlayer {
  // ---- settings: made by the plain setters, kept across runs ----------------
  int32_t buffer_time_ms;
  int32_t no_buffering;      // buffer time 0
  int32_t skip_loop_filter;  // AVDiscard level for decoders opened later
  uint8_t skip_error_frame;
  int32_t audio_off;
  int32_t video_off;
  int32_t worker_mode;
  int32_t decryption_on;
  uint8_t key[16];
  LpSm4Key round_keys;

  // ---- the player between runs ----------------------------------------------
  uint8_t started;
  uint8_t paused;        // reset by lp_stop
  uint8_t destroying;    // lp_destroy is under way: nothing starts again
  char* stream_address;  // owned copy of the address given to lp_start
  LpRun run;             // the current (or last) run; lp_start makes it fresh

  // ---- intake and pacing of a run: loader, reader, queues, ticks -------------
  int32_t loader;
  LpFlvReader reader;
  LpDemuxer* demuxer;
  LpPacketQueue audio_queue;
  LpPacketQueue video_queue;
  int32_t video_tick_timer;
  int32_t stats_tick_timer;
  AVPacket* tick_packet;  // holds the packet the video tick releases
  AVPacket* pull_packet;  // holds the packet the audio pull decodes
  AVFrame* decoded_frame;  // receives each decoded picture or audio frame, then is emptied

  // ---- audio: decoder and resampler of a run; the host's output for the player's life
  uint8_t audio_allowed;
  AVCodecContext* audio_decoder;
  AVAudioFifo* audio_fifo;  // planar float stereo waiting for the output
  SwrContext* resampler;
  AVFrame* resampler_frame;
  int32_t resampler_rate;  // input parameters the resampler was made for
  int32_t resampler_format;
  AVChannelLayout resampler_layout;
  int32_t audio_sample_rate;  // first decoded frame of the run, for recording
  int32_t audio_channels;
  int32_t audio_bytes_per_sample;
  int32_t audio_output;
  int32_t output_sample_rate;

  // ---- video: the page's decoder, the web view's feeds, or the worker --------
  uint8_t video_allowed;
  int32_t video_is_h265;
  LpVideoDecoder video;  // the page's own decoder of a run (open or not)
  LpHeldPictures held;   // decoded pictures of a run waiting until due (their storage lives on)
  char codec_string[1024];         // names the video codec for the web view's decoders
  int32_t webcodecs_requested;
  int32_t mse_requested;
  int32_t mse_feed;
  int32_t webcodecs_feed;
  int32_t worker;  // for the player's life once asked for
  uint8_t worker_decoder_open;
  uint32_t worker_next_call;  // the number the next worker call gets (replies are matched by it)
  uint32_t worker_view_serial;  // the output's serial when the worker was last told the view (0 = never)

  // ---- view: the bound canvas and the output drawing on it, for the player's life
  LpOutput output;
  uint8_t view_opened_early;  // the output was opened at start, before a decoder asked for it

  // ---- recording: while set, every tag's packets also go to the recorder's sink first
  uint8_t recording;
  LpPacketHandler record_sink;
  void* record_user;
  struct LpRecorder* recorder;  // the recording in progress, owned
  uint8_t audio_object_type;  // MP4 object type of the current codecs
  uint8_t video_object_type;
  uint8_t* config_copy;  // last video configuration record
  int32_t config_length;
  uint8_t* asc_copy;  // last AudioSpecificConfig
  int32_t asc_length;
};
