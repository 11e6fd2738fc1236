// Module-level entry points, and the player instance's creation, start, stop,
// destruction and plain settings.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/log.h>
}

#include "audio.h"
#include "exports.h"
#include "host.h"
#include "log.h"
#include "notices.h"
#include "player.h"
#include "recorder.h"
#include "presenter.h"
#include "stream_format.h"
#include "worker_client.h"

namespace {

constexpr const char kName[] = "LumoPlayer";
constexpr const char kVersion[] = LP_VERSION;  // the project's version (CMake)
constexpr const char kWorkerScript[] = "LumoPlayerWorker.min.js";
// Longest address in characters; the buffers in lp_use_worker add one byte for the terminating
// zero.
constexpr size_t kMaxWorkerAddress = 4095;
constexpr int kAudioFifoSamples = 4096;
constexpr double kVideoTickMs = 10;
constexpr double kStatsTickMs = 1000;
constexpr int64_t kCatchUpIntervalUs = 3000000;

void video_tick_callback(void* user) { lp_video_tick(static_cast<LpPlayer*>(user)); }
void stats_tick_callback(void* user) { lp_stats_tick(static_cast<LpPlayer*>(user)); }

// Adapts the demultiplexer's callback to lp_on_packet. The user pointer is the player that
// lp_create passed to lp_demux_create, and the result goes back unchanged.
int packet_handler(void* user, int codec_id, const uint8_t* data, int length, int32_t pts,
                   int32_t dts, int flags) {
  return lp_on_packet(static_cast<LpPlayer*>(user), codec_id, data, length, pts, dts, flags);
}

// Frees what a player holds in memory, and the player; parts never made are null.
void free_player_memory(LpPlayer* player) {
  lp_demux_release(player->demuxer);
  av_audio_fifo_free(player->audio_fifo);
  lp_flv_reader_free(&player->reader);
  lp_queue_destroy(&player->audio_queue);
  lp_queue_destroy(&player->video_queue);
  av_packet_free(&player->tick_packet);
  av_packet_free(&player->pull_packet);
  av_frame_free(&player->decoded_frame);
  lp_video_decoder_close(&player->video);
  lp_held_release(&player->held);
  lp_output_release(&player->output);
  std::free(player->config_copy);
  std::free(player->asc_copy);
  std::free(player->stream_address);
  std::free(player);
}

}  // namespace

// Value initialization zeroes every counter, clock and flag; only fields whose starting value is
// not zero are set after it. Stream index 0 and dts 0 are valid values, so "none" has to be -1 and
// AV_NOPTS_VALUE.
LpRun lp_run_fresh() {
  LpRun run{};
  run.audio_stream_index = -1;
  run.video_stream_index = -1;
  run.catch_up_interval_us = kCatchUpIntervalUs;
  run.late_since_dts = AV_NOPTS_VALUE;
  return run;
}

LP_EXPORT int lp_init(int, int) {
  // Silences FFmpeg's own log for the whole module, not for one player.
  av_log_set_level(AV_LOG_QUIET);
  host_init_hook();
  lp_log("%s.js init with v%s-%s %s", kName, kVersion, "wasm", "");
  return 0;
}

LP_EXPORT const char* lp_version(void) { return kVersion; }

LP_EXPORT LpPlayer* lp_create(void) {
  // The zero fill is relied on later: cleanup after a failure sees null for parts not yet made,
  // and settings such as audio_off start as off without being set here.
  auto* player = static_cast<LpPlayer*>(std::calloc(1, sizeof(LpPlayer)));
  if (!player) return nullptr;
  host_instance_created(player);
  player->demuxer = lp_demux_create(packet_handler, player);
  player->audio_fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, kAudioFifoSamples);
  player->tick_packet = av_packet_alloc();
  player->pull_packet = av_packet_alloc();
  player->decoded_frame = av_frame_alloc();
  // The chain stops at the first failure, leaving the queues and reader after it still
  // zero-filled, which is the state free_player_memory then meets.
  bool ready = player->demuxer && player->audio_fifo && player->tick_packet && player->pull_packet &&
               player->decoded_frame &&
               lp_queue_init(&player->audio_queue) &&
               lp_queue_init(&player->video_queue) && lp_flv_reader_init(&player->reader, kLpTagBufferInitial);
  if (!ready) {  // out of memory: hand back nothing rather than a half-made player
    free_player_memory(player);
    return nullptr;
  }
  // Opened only once all allocations have succeeded, so the failure path above has no host output
  // to close. It stays open across runs until lp_destroy.
  player->audio_output = host_audio_open(player, lp_audio_pull);
  player->output_sample_rate = host_audio_sample_rate(player->audio_output);
  player->run = lp_run_fresh();
  // AVDISCARD_NONE is a negative value in FFmpeg, so the zero fill would have meant
  // AVDISCARD_DEFAULT instead.
  player->skip_loop_filter = AVDISCARD_NONE;
  player->output.owner = player;
  player->buffer_time_ms = 2000;
  return player;
}

LP_EXPORT int lp_start(LpPlayer* player, const char* address, int) {
  LpCoreCall call;  // notices raised meanwhile wait until it returns
  if (player->started || player->destroying) return kLpWrongState;
  player->run = lp_run_fresh();
  player->run.worker_first_call = player->worker_next_call;  // whatever answers earlier calls belongs to an ended run
  lp_flv_reader_reset(&player->reader);
  player->mse_feed = 0;
  player->webcodecs_feed = 0;

  if (!address) address = "";
  std::free(player->stream_address);
  player->stream_address = strdup(address);

  player->video_tick_timer = host_timer_start(video_tick_callback, kVideoTickMs, player);
  player->stats_tick_timer = host_timer_start(stats_tick_callback, kStatsTickMs, player);
  player->started = 1;
  player->audio_allowed = 1;
  player->video_allowed = 1;
  player->webcodecs_requested = host_request_webcodecs(player) != 0;
  player->mse_requested = host_request_mse(player) != 0;
  lp_queue_reset(&player->audio_queue);
  lp_queue_reset(&player->video_queue);
  lp_held_drop(&player->held, AV_NOPTS_VALUE);
  if (player->buffer_time_ms > 0) {
    lp_log("NetStream.Buffer.Empty");
  }
  lp_notice_start(player);
  player->loader = host_loader_create(player, lp_on_data);
  bool websocket = address[0] == 'w' && address[1] == 's';
  host_loader_open(player->loader, address, websocket ? 1 : 0);
  // Context and shader creation take tens of milliseconds in a web view that
  // draws in software: done now, they overlap the request instead of delaying
  // the first picture. A page that asked for its web view's decoders may not
  // need them, so it keeps getting them when its first decoder opens.
  if (!player->webcodecs_requested && !player->mse_requested) lp_open_view_early(player);
  return 0;
}

LP_EXPORT int lp_stop(LpPlayer* player) {
  LpCoreCall call;  // notices raised meanwhile wait until it returns
  if (!player->started) return kLpWrongState;
  host_loader_abort(player->loader);
  host_loader_release(player->loader);
  player->loader = 0;
  av_audio_fifo_reset(player->audio_fifo);
  lp_queue_abort(&player->audio_queue);
  lp_queue_flush(&player->audio_queue);
  lp_queue_abort(&player->video_queue);
  lp_queue_flush(&player->video_queue);
  host_timer_cancel(player->video_tick_timer);
  host_timer_cancel(player->stats_tick_timer);
  player->video_tick_timer = 0;
  player->stats_tick_timer = 0;
  lp_held_release(&player->held);  // none of a stopped run is shown
  lp_close_view(player);
  lp_audio_release_run(player);
  if (player->audio_decoder) avcodec_flush_buffers(player->audio_decoder);
  avcodec_free_context(&player->audio_decoder);
  lp_video_decoder_close(&player->video);
  if (player->worker_mode) {
    lp_worker_call(player, "close_video_codec", nullptr, 0, nullptr);
    player->worker_decoder_open = 0;
  }
  if (player->webcodecs_requested && player->webcodecs_feed) {
    host_feed_close(player->webcodecs_feed);
    player->webcodecs_feed = 0;
  }
  if (player->mse_requested && player->mse_feed) {
    host_feed_close(player->mse_feed);
    player->mse_feed = 0;
  }
  player->started = 0;
  player->paused = 0;
  return 0;
}

// Ends the run itself (nobody need remember to stop first), then says so and
// frees. The release notice goes out at once, not held back: its handler
// forgets the address, which the next lp_create may hand out again. Notices
// of the player still waiting are dropped: nobody is left to hear them.
LP_EXPORT int lp_destroy(LpPlayer* player, int notify) {
  if (!player || player->destroying) return 0;  // a handler of its release notice destroying it again
  player->destroying = 1;
  lp_stop(player);
  lp_notices_forget(player);
  if (notify) host_notice_release(player);
  lp_recorder_release(player);  // an open recording is finished and handed over, not lost
  host_audio_stop(player->audio_output);
  host_audio_release(player->audio_output);
  player->audio_output = 0;
  lp_close_view(player);  // a view set up outside a run (clearing) is released with the player
  if (player->output.canvas_id) host_canvas_unlisten(player->output.canvas_id);  // no handler outlives the player
  if (player->worker_mode && player->worker) host_worker_destroy(player->worker);
  free_player_memory(player);
  return 0;
}

// Switches the player to worker mode once; a repeated call keeps the first worker and ignores the
// new directory. A null directory means the one the host reports for the script.
LP_EXPORT int lp_use_worker(LpPlayer* player, const char* directory) {
  if (player->worker_mode) return 0;
  char global_directory[kMaxWorkerAddress + 1] = "";
  if (!directory) {
    host_script_directory_get(global_directory, sizeof global_directory);
    directory = global_directory;
  }
  player->worker_mode = 1;
  char address[kMaxWorkerAddress + 1];
  // The parts are joined without a separator, so the directory must bring its own slash: "js/"
  // gives "js/LumoPlayerWorker.min.js". A result over 4095 characters is cut off.
  std::snprintf(address, sizeof address, "%s%s", directory, kWorkerScript);
  lp_log("%s.js use Worker", kName);
  player->worker = host_worker_create(address);
  return 0;
}

// ---- plain settings: stored only, applied by whatever opens next ------------
LP_EXPORT int lp_set_scale_mode(LpPlayer* player, int mode) {
  player->output.scale_mode = mode;  // laid out from the next picture on
  return 0;
}

LP_EXPORT int lp_set_buffer_time(LpPlayer* player, int milliseconds) {
  player->buffer_time_ms = milliseconds;
  // Kept in step with the time: 0 sets the flag, and a later 500 clears it again.
  player->no_buffering = milliseconds == 0;
  return 0;
}

LP_EXPORT int lp_set_skip_loop_filter(LpPlayer* player, int level) {
  player->skip_loop_filter = level;
  return 0;
}

LP_EXPORT int lp_skip_error_frame(LpPlayer* player) {
  player->skip_error_frame = 1;
  return 0;
}

LP_EXPORT int lp_enable_audio(LpPlayer* player, int on) {
  // Stored inverted, so a zero-filled player has sound on. The intake reads it for each tag, so a
  // change during a run takes effect from the next audio tag.
  player->audio_off = !on;
  return 0;
}

LP_EXPORT int lp_enable_video(LpPlayer* player, int on) {
  player->video_off = !on;
  return 0;
}
