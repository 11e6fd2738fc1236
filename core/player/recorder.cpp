/*
 * Takes the packets handed to the player's record sink and turns them into MP4 samples, which go
 * through the writer and a fixed piece buffer to the host's file. Starting a recording lays down
 * the tracks from the codecs known at that moment and installs the sink last. Samples flow only
 * after the first video key packet. Stopping, or releasing the player, detaches the sink, flushes
 * the writer and frees the recorder.
 */
#include "recorder.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "exports.h"
#include "host.h"
#include "log.h"
#include "player.h"
#include "stream_format.h"

namespace {

constexpr uint32_t kSecondsFrom1904To1970 = 2082844800u;

void send_piece(LpRecorder* r) {
  if (r->piece_size > 0) host_record_write(r->file, r->piece, r->piece_size);
  r->piece_size = 0;
}

// The writer's sink: whole pieces go to the host as they fill.
bool to_host(void* user, const uint8_t* bytes, size_t n) {
  // With 8,000 bytes already in the piece and 500 arriving, 192 fill it and are sent, and the
  // other 308 start the next piece.
  auto* r = static_cast<LpRecorder*>(user);
  while (n > 0) {
    size_t room = size_t(kLpRecordPieceBytes - r->piece_size);
    size_t take = n < room ? n : room;
    std::memcpy(r->piece + r->piece_size, bytes, take);
    r->piece_size += int(take);
    bytes += take;
    n -= take;
    if (r->piece_size == kLpRecordPieceBytes) send_piece(r);
  }
  return true;
}

// A sample into the file; the writer writes whole fragments, so what is left
// in the piece after the call ends one and goes out too: the host always
// holds every complete fragment.
void write_sample(LpRecorder* r, int track, const uint8_t* data, int length, int64_t pts, int64_t dts, bool key) {
  // Only pictures wait for a key packet; audio samples go on being written meanwhile.
  bool video = track == r->video_track;
  if (video && r->wait_for_key && !key) return;
  bool taken = lp_mp4_write_sample(&r->writer, track, data, size_t(length), pts, dts, key);
  if (video) r->wait_for_key = !taken;  // pictures after a lost one would not decode
  send_piece(r);
}


// The recorder's packet sink: each tag's coded frames, in FLV form, while recording.
int record_packet(void* user, int codec, const uint8_t* data, int length, int32_t pts, int32_t dts, int flags) {
  auto* player = static_cast<LpPlayer*>(user);
  LpRecorder* r = player->recorder;
  if (!r || length < 0) return 0;
  // Other ids, such as script and configuration packets, match neither test and are ignored with
  // 0.
  bool video = codec == LP_ID_H264 || codec == LP_ID_H265;
  bool audio = codec == LP_ID_AAC || codec == LP_ID_G711_ALAW || codec == LP_ID_G711_MULAW;
  if (video) {
    bool key = flags & kLpPacketKey;
    if (!r->started) {
      if (!key) return 0;
      r->started = true;
      // The base is the key picture's pts, so it is shown at 0. With pts 1040 and dts 1000 its
      // sample gets pts 0 and dts -40.
      r->video_base = pts;
    }
    // A key picture starts the recording even when video has no track, so audio can still be
    // written.
    if (r->video_track < 0) return 0;
    write_sample(r, r->video_track, data, length, int64_t(pts) - r->video_base, int64_t(dts) - r->video_base, key);
  } else if (audio) {
    if (!r->started) {
      // Each audio packet before the start moves the base, leaving it at the last one dropped:
      // base 980 puts a packet of dts 1003 at 23.
      r->audio_base = dts;
      return 0;
    }
    if (r->audio_track < 0) return 0;
    int64_t at = int64_t(dts) - r->audio_base;
    write_sample(r, r->audio_track, data, length, at, at, true);
  }
  return 0;
}

// Writes the last fragment, tells the host the file is complete and forgets the recording.
void finish(LpPlayer* player) {
  LpRecorder* r = player->recorder;
  lp_log("lp_stop_record %llu", static_cast<unsigned long long>(r->writer.written + r->writer.gathered_size));
  player->recording = 0;
  player->record_sink = nullptr;
  // Finishing the writer can still pass bytes to to_host, so the piece is sent after it, and the
  // host's file is closed only after that.
  lp_mp4_finish(&r->writer);
  send_piece(r);
  host_record_finish(r->file);
  lp_mp4_release(&r->writer);
  delete r;
  player->recorder = nullptr;
}

}  // namespace

LP_EXPORT int lp_start_record(LpPlayer* player, const char* name) {
  if (player->recording) return kLpWrongState;
  auto* r = new (std::nothrow) LpRecorder{};
  if (!r) return -1;
  r->file = host_record_open(name ? name : "");
  // An index stays -1 when the player has no object type for that medium, and record_packet then
  // drops its packets.
  r->audio_track = -1;
  r->video_track = -1;
  uint32_t now = uint32_t(std::time(nullptr)) + kSecondsFrom1904To1970;
  lp_mp4_begin(&r->writer, to_host, r, now);

  if (player->audio_object_type) {
    LpMp4TrackParams audio{true, player->audio_object_type, player->audio_channels,
                           player->audio_bytes_per_sample * 8, player->audio_sample_rate, 0, 0,
                           player->asc_copy, size_t(player->asc_length > 0 ? player->asc_length : 0)};
    r->audio_track = lp_mp4_add_track(&r->writer, audio);
    lp_log("lp_start_record audio track=%d id=%d channels=%d sampleBitsize=%d sampleRate=%d "
           "audio_extra_data_size=%zu",
           r->audio_track, audio.object_type, audio.channels, audio.sample_bits, audio.sample_rate, audio.extra_size);
  }
  if (player->video_object_type) {
    LpMp4TrackParams video{false, player->video_object_type, 0, 0, 0, player->run.video_width, player->run.video_height,
                           player->config_copy, size_t(player->config_length > 0 ? player->config_length : 0)};
    r->video_track = lp_mp4_add_track(&r->writer, video);
    lp_log("lp_start_record video track=%d id=%d width=%d height=%d video_extra_data_size=%zu",
           r->video_track, video.object_type, video.width, video.height, video.extra_size);
  }
  // The player learns of the recorder only once its tracks are set, so no packet meets a
  // half-built one.
  player->recorder = r;
  player->record_sink = record_packet;
  player->record_user = player;
  player->recording = 1;
  return 0;
}

LP_EXPORT int lp_stop_record(LpPlayer* player) {
  // Without a recording the caller gets kLpWrongState, while lp_recorder_release does nothing in
  // that case.
  if (!player->recording || !player->recorder) return kLpWrongState;
  finish(player);
  return 0;
}

void lp_recorder_release(LpPlayer* player) {
  if (player->recorder) finish(player);
}
