// The player instance: one zero-filled record per player, created by
// lp_create and handed first to every per-player entry point and callback.
#pragma once

#include <cstdint>

#include "demux.h"
#include "flv_reader.h"
#include "sm4.h"

struct AVAudioFifo;

struct LpPlayer {
  // Settings made by the plain setters; start and stop leave them alone.
  int32_t scale_mode;
  int32_t buffer_time_ms;
  int32_t skip_loop_filter;  // AVDiscard level for decoders opened later
  int32_t decryption_on;
  int32_t no_buffering;
  int32_t worker_mode;
  int32_t webcodecs_requested;
  int32_t mse_requested;
  int32_t audio_off;
  int32_t video_off;
  uint8_t paused;
  uint8_t skip_error_frame;

  char* stream_address;  // owned copy of the address given to lp_start
  double device_pixel_ratio;
  uint8_t key[16];
  LpSm4Key round_keys;

  int32_t buffer_state;  // 0 empty, 1 buffering, 2 full
  uint8_t on_demand;
  uint8_t started;
  uint8_t worker_busy;
  uint8_t hold_off;
  uint8_t audio_info_reported;
  uint8_t video_info_reported;
  uint8_t audio_allowed;
  uint8_t video_allowed;

  int32_t loader;
  LpFlvReader reader;
  LpDemuxer* demuxer;

  AVAudioFifo* audio_fifo;  // planar float stereo waiting for the output

  int32_t video_tick_timer;
  int32_t stats_tick_timer;
  int32_t video_width;
  int32_t video_height;
  int32_t next_stream_index;
  int32_t audio_stream_index;
  int32_t video_stream_index;

  int64_t audio_clock_ms;
  int64_t video_base_ms;
  int64_t wall_base_ms;
  int64_t last_video_dts_ms;
  int64_t late_frames;
  int64_t catch_up_interval_us;
  int64_t last_catch_up_check_us;
  int32_t frame_count;
  int32_t video_bytes;
  int32_t audio_bytes;

  int32_t worker;
  uint8_t worker_decoder_open;
  int32_t mse_feed;
  int32_t webcodecs_feed;
  int32_t audio_output;
  int32_t output_sample_rate;
  uint32_t last_config_checksum;
};
