// Stream intake: the loader's data callback, and what happens to each
// complete tag before and at the demultiplexer.
#include <cstdio>

#include "exports.h"
#include "host.h"
#include "log.h"
#include "notices.h"
#include "payload_crypt.h"
#include "player.h"
#include "recorder_feed.h"
#include "stream_format.h"

namespace {

// Called by lp_flv_read for each tag. The order matters: decryption works in place, so the
// recorder and the demultiplexer after it both get the decrypted bytes.
int handle_tag(void* user, int type, uint8_t* data, uint32_t size, uint32_t timestamp) {
  auto* player = static_cast<LpPlayer*>(user);
  if (type == kLpTagScript) {
    player->run.on_demand = host_script_data(player, data, int(size)) != 0;
  }
  if ((type == kLpTagAudio && player->audio_off) || (type == kLpTagVideo && player->video_off)) {
    // A kind switched off ends here, so it is missing from a recording as well as from playback.
    return 0;
  }
  if (player->decryption_on) {
    lp_crypt_tag(&player->round_keys, LpCryptDirection::kDecrypt, type, data, size);
  }
  if (player->recording && player->record_sink) {
    lp_recorder_feed_tag(type, data, size, timestamp, player->record_sink, player->record_user);
  }
  int result = lp_demux_tag(player->demuxer, type, data, size, timestamp);
  // Only results that must stop the reader are passed on; after any other the next tag is read.
  return lp_stops_reading(result) ? result : 0;
}

}  // namespace

LP_EXPORT int lp_on_data(LpPlayer* player, int code, const uint8_t* bytes, int length) {
  LpCoreCall call;  // notices raised meanwhile wait until it returns
  if (code < 0) {  // the loader failed; the code says why, when it knows
    const char* message = bytes ? reinterpret_cast<const char*>(bytes) : "";
    lp_log("on_error_cb code=%d, message=%s", code, message);
    int failure = lp_loader_failure(code);
    // The same end of connection is normal for a recorded stream and an error for a live one;
    // on_demand was set by the script tag earlier in the run.
    if (failure == kLpStreamEnded && !player->run.on_demand) failure = kLpLiveEnded;
    // For an HTTP failure the loader passes the status in `length`, which is then no byte count.
    lp_notice_error(player, failure, failure == kLpHttpStatus ? length : 0, message);
    return 0;
  }
  if (code < kLpDataChunk) return 0;
  if (!player->started) return kLpNotStarted;
  if (!bytes || length <= 0) return 0;
  // A new header can come anywhere inside a chunk, so the count is compared before and after the
  // read.
  uint32_t restarts = player->reader.restarts;
  int result = lp_flv_read(&player->reader, bytes, size_t(length), handle_tag, player);
  if (player->reader.restarts != restarts) {
    lp_log("a new FLV header: the stream starts again, its timestamps following on from the last");
  }
  if (result == kLpNotFlvStream) {
    lp_log("not an FLV stream");
    lp_notice_error(player, kLpNotFlvStream, 0, "not an FLV stream");
  }
  return result;
}
