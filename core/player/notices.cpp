/*
 * Packs what the core wants to tell the page into Notice values, then hands each to the host at
 * once or queues it while an LpCoreCall is alive. The depth counter and the queue are shared by
 * all players, so one player's outermost call also delivers what another raised. Neither is
 * locked, which holds only while a single thread raises notices.
 */
#include "notices.h"

#include <deque>
#include <string>
#include <vector>

#include "host.h"

namespace {

enum class Kind : uint8_t {
  kStart, kBuffering, kBufferFull, kBufferEmpty, kStats, kSei, kError, kWarning, kPicture, kVideoInfo,
  kAudioInfo, kClick,
};

struct Notice {
  Kind kind;
  LpPlayer* player;
  // Meaning depends on the kind: deliver reads by position what the lp_notice_ function packed.
  // Eight is what kStats needs; a kind with more values needs a larger array, and places not given
  // stay zero.
  int32_t values[8];
  std::string text;
  std::vector<uint8_t> bytes;
};

int depth = 0;  // calls into the core under way
std::deque<Notice>& waiting() {
  // Built on first use, so it does not depend on the order in which other files' statics are set
  // up.
  static std::deque<Notice> notices;
  return notices;
}

void deliver(const Notice& n) {
  const int32_t* v = n.values;
  switch (n.kind) {
    case Kind::kStart: host_notice_start(n.player); break;
    case Kind::kBuffering: host_notice_buffering(n.player); break;
    case Kind::kBufferFull: host_notice_buffer_full(n.player); break;
    case Kind::kBufferEmpty: host_notice_buffer_empty(n.player); break;
    case Kind::kStats: host_notice_stats(n.player, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]); break;
    // The pointer is into the notice itself, which is gone soon after the handler returns; the
    // same goes for the texts below.
    case Kind::kSei: host_notice_sei(n.player, n.bytes.data(), int(n.bytes.size()), v[0]); break;
    case Kind::kError: host_notice_error(n.player, v[0], v[1], n.text.c_str()); break;
    case Kind::kWarning: host_notice_warning(n.player, v[0], n.text.c_str()); break;
    case Kind::kPicture: host_notice_picture(n.player, v[0]); break;
    case Kind::kVideoInfo: host_notice_video_info(n.player, v[0], v[1], n.text.c_str()); break;
    case Kind::kAudioInfo: host_notice_audio_info(n.player, v[0], v[1], n.text.c_str()); break;
    case Kind::kClick: host_notice_click(n.player, v[0], v[1]); break;
  }
}

// Taken by value: the text and bytes are the notice's own, so the caller's buffers may be gone by
// the time it is delivered.
void raise(Notice n) {
  if (depth == 0) {
    deliver(n);
    return;
  }
  waiting().push_back(std::move(n));
}

Notice notice(Kind kind, LpPlayer* player, std::initializer_list<int32_t> values = {}, const char* text = nullptr) {
  // A null text becomes an empty one, since std::string cannot be built from null.
  Notice n{kind, player, {}, text ? text : "", {}};
  int i = 0;
  for (int32_t value : values) n.values[i++] = value;
  return n;
}

}  // namespace

LpCoreCall::LpCoreCall() { depth++; }

LpCoreCall::~LpCoreCall() {
  // Only the outermost call delivers. lp_stop called from inside another entry point just counts
  // down, and its notices wait for that one to end.
  if (depth > 1) {
    depth--;
    return;
  }
  // Each handler runs between calls into the core: a call it makes is an
  // outermost one, which delivers the rest (each notice is taken off before
  // it goes out, so the order stays the order raised).
  depth = 0;
  std::deque<Notice>& notices = waiting();
  while (!notices.empty()) {
    // Moved out before the handler runs, because the handler may change the queue. With A and B
    // waiting, if A's handler calls lp_stop, that call's end delivers B, and this loop then finds
    // the queue empty.
    Notice n = std::move(notices.front());
    notices.pop_front();
    deliver(n);
  }
}

bool lp_in_core_call() { return depth > 0; }

// A waiting notice holds a bare player pointer, so lp_destroy calls this before it frees the
// player. Other players' notices keep their order.
void lp_notices_forget(LpPlayer* player) {
  std::deque<Notice>& notices = waiting();
  std::erase_if(notices, [player](const Notice& n) { return n.player == player; });
}

void lp_notice_start(LpPlayer* p) { raise(notice(Kind::kStart, p)); }
void lp_notice_buffering(LpPlayer* p) { raise(notice(Kind::kBuffering, p)); }
void lp_notice_buffer_full(LpPlayer* p) { raise(notice(Kind::kBufferFull, p)); }
void lp_notice_buffer_empty(LpPlayer* p) { raise(notice(Kind::kBufferEmpty, p)); }
void lp_notice_stats(LpPlayer* p, int video_buffer_ms, int frames, int audio_bits, int video_bits, int audio_buffer_ms,
                     int32_t last_video_dts, int skipped, int threads) {
  raise(notice(Kind::kStats, p,
               {video_buffer_ms, frames, audio_bits, video_bits, audio_buffer_ms, last_video_dts, skipped, threads}));
}
void lp_notice_sei(LpPlayer* p, const uint8_t* nal, int length, int32_t pts) {
  Notice n = notice(Kind::kSei, p, {pts});
  // Without a payload the notice still goes out, with a length of 0.
  if (nal && length > 0) n.bytes.assign(nal, nal + length);
  raise(std::move(n));
}
void lp_notice_error(LpPlayer* p, int code, int status, const char* message) {
  raise(notice(Kind::kError, p, {code, status}, message));
}
void lp_notice_warning(LpPlayer* p, int code, const char* message) { raise(notice(Kind::kWarning, p, {code}, message)); }
void lp_notice_picture(LpPlayer* p, int32_t pts) { raise(notice(Kind::kPicture, p, {pts})); }
void lp_notice_video_info(LpPlayer* p, int width, int height, const char* codec) {
  raise(notice(Kind::kVideoInfo, p, {width, height}, codec));
}
void lp_notice_audio_info(LpPlayer* p, int sample_rate, int channels, const char* decoder) {
  raise(notice(Kind::kAudioInfo, p, {sample_rate, channels}, decoder));
}
void lp_notice_click(LpPlayer* p, int x, int y) { raise(notice(Kind::kClick, p, {x, y})); }
