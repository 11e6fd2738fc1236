// Configuration records and parameter sets alone: the input as an AVC and an
// HEVC configuration record (legacy and enhanced headers), followed by a frame
// that needs the record's parameter sets in front of it; as an H.264 SPS and an
// AVC record for the size reader; as an AudioSpecificConfig followed by a frame
// that becomes ADTS; and as records handed to a started player's routing,
// which builds codec strings, probes sizes and configures the web view's decoders.
#include <cstdio>

extern "C" {
#include <libavutil/log.h>
}
#include <vector>

#include "demux.h"
#include "exports.h"
#include "fake_gl.h"
#include "fake_host.h"
#include "h264_sps.h"

namespace {

int ignore(void*, int, const uint8_t*, int, int32_t, int32_t, int) { return 0; }

// One FLV tag body: `header` bytes, then the input.
void tag(LpDemuxer* d, int type, std::vector<uint8_t> header, const uint8_t* data, size_t size) {
  header.insert(header.end(), data, data + size);
  lp_demux_tag(d, type, header.data(), uint32_t(header.size()), 40);
}

const uint8_t kFrame[] = {0, 0, 0, 2, 0x65, 0x88};  // a key picture's one small unit

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::freopen("/dev/null", "w", stdout);
  av_log_set_level(AV_LOG_QUIET);  // FFmpeg's notes on damaged input, thousands a second
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int form : {LP_FRAME_ANNEX_B, LP_FRAME_LENGTH_PREFIXED}) {
    LpDemuxer* d = lp_demux_create(ignore, nullptr);
    lp_demux_set_frame_form(d, form);
    tag(d, 9, {0x17, 0, 0, 0, 0}, data, size);                        // AVC record
    tag(d, 9, {0x17, 1, 0, 0, 0}, kFrame, sizeof kFrame);
    tag(d, 9, {0x1c, 0, 0, 0, 0}, data, size);                        // HEVC record, legacy codec id 12
    tag(d, 9, {0x1c, 1, 0, 0, 0}, kFrame, sizeof kFrame);
    tag(d, 9, {0x90, 'h', 'v', 'c', '1'}, data, size);                // HEVC record, enhanced header
    tag(d, 9, {0x91, 'h', 'v', 'c', '1', 0, 0, 0}, kFrame, sizeof kFrame);
    tag(d, 8, {0xaf, 0}, data, size);                                 // AudioSpecificConfig
    tag(d, 8, {0xaf, 1}, data, size);                                 // a frame behind it
    lp_demux_release(d);
  }

  int width = 0, height = 0;
  lp_h264_sps_size(data, int(size), &width, &height);
  lp_avc_record_size(data, int(size), &width, &height);

  // One player for the whole run, started and stopped per input as a page
  // does: a new player's 2 MiB tag buffer would cost more than the parsing.
  static LpPlayer* player = lp_create();
  fake_host::reset();
  fake_gl::reset();
  // The web view's decoders take the records (no FFmpeg decoder opens, which
  // would dwarf the parsing): its media element for odd sizes, else WebCodecs.
  fake_host::state().request_mse = size & 1;
  fake_host::state().request_webcodecs = !(size & 1);
  fake_host::state().can_decode_h264 = fake_host::state().can_decode_h265 = 1;
  lp_start(player, "http://127.0.0.1/live.flv", 0);
  lp_on_packet(player, LP_ID_AVC_CONFIG, data, int(size), 0, 0, 0);
  // An HEVC record's size is probed by opening FFmpeg's decoder on it, which
  // costs as much as a thousand records parsed (under ASan each open maps and
  // clears fresh pages): one input in 64 goes there.
  if (size % 64 == 0) lp_on_packet(player, LP_ID_HEVC_CONFIG, data, int(size), 40, 40, 0);
  lp_stop(player);
  return 0;
}
