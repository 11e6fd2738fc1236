#include "mp4_writer.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "buffer.h"

namespace {

constexpr uint32_t kTimescale = 1000;
constexpr uint64_t kMax32 = 0xffffffffull;
constexpr char kIdentification[20] = "LumoPlayer MP4 v1.0";  // with its NUL: 20 bytes
constexpr uint32_t kMatrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};

// Big-endian box building into a byte vector; sizes are patched when a box ends.
struct Boxes {
  std::vector<uint8_t> out;
  std::vector<size_t> open;

  void u8(uint32_t v) { out.push_back(uint8_t(v)); }
  void u16(uint32_t v) { u8(v >> 8), u8(v); }
  void u24(uint32_t v) { u8(v >> 16), u16(v); }
  void u32(uint32_t v) { u16(v >> 16), u16(v); }
  void u64(uint64_t v) { u32(uint32_t(v >> 32)), u32(uint32_t(v)); }
  void zeros(size_t n) { out.insert(out.end(), n, 0); }
  void bytes(const uint8_t* data, size_t n) { out.insert(out.end(), data, data + n); }
  void text(const char* s) { bytes(reinterpret_cast<const uint8_t*>(s), std::strlen(s)); }
  void matrix() {
    for (uint32_t v : kMatrix) u32(v);
  }
  void begin(const char* type) {
    open.push_back(out.size());
    u32(0);
    text(type);
  }
  void begin_full(const char* type, uint8_t version, uint32_t flags) {
    begin(type);
    u8(version);
    u24(flags);
  }
  void end() {
    size_t start = open.back();
    open.pop_back();
    uint32_t size = uint32_t(out.size() - start);
    for (int i = 0; i < 4; i++) out[start + size_t(i)] = uint8_t(size >> (24 - 8 * i));
  }
};

// An MPEG-4 descriptor: tag, expandable size, body.
void descriptor(Boxes& b, uint8_t tag, const std::vector<uint8_t>& body) {
  b.u8(tag);
  size_t n = body.size();
  uint8_t groups[4];
  int count = 0;
  do {
    groups[count++] = uint8_t(n & 0x7f);
    n >>= 7;
  } while (n && count < 4);
  for (int i = count - 1; i >= 0; i--) b.u8(groups[i] | (i ? 0x80 : 0));
  b.bytes(body.data(), body.size());
}

void esds(Boxes& b, const LpMp4Track& t, uint32_t track_id) {
  Boxes specific;
  specific.bytes(t.extra.data(), t.extra.size());
  Boxes config;
  config.u8(0x40);        // MPEG-4 audio
  config.u8(0x15);        // audio stream
  config.u24(0);
  config.u32(0);
  config.u32(0);
  descriptor(config, 0x05, specific.out);
  Boxes es;
  es.u16(track_id);
  es.u8(0);
  descriptor(es, 0x04, config.out);
  descriptor(es, 0x06, {0x02});
  b.begin_full("esds", 0, 0);
  descriptor(b, 0x03, es.out);
  b.end();
}

void sample_entry(Boxes& b, const LpMp4Track& t, uint32_t track_id) {
  const LpMp4TrackParams& p = t.params;
  if (p.audio) {
    b.begin(p.object_type == kLpObjectAlaw ? "alaw" : p.object_type == kLpObjectMulaw ? "ulaw" : "mp4a");
    b.zeros(6);
    b.u16(1);
    b.zeros(8);
    b.u16(uint32_t(p.channels));
    b.u16(uint32_t(p.sample_bits));
    b.u16(0);
    b.u16(0);
    b.u32(p.sample_rate > 0 && p.sample_rate < 65536 ? uint32_t(p.sample_rate) << 16 : 0);
    if (p.object_type == kLpObjectAac) esds(b, t, track_id);
    b.end();
    return;
  }
  bool hevc = p.object_type == kLpObjectH265;
  b.begin(hevc ? "hvc1" : "avc1");
  b.zeros(6);
  b.u16(1);
  b.zeros(16);
  b.u16(uint32_t(p.width));
  b.u16(uint32_t(p.height));
  b.u32(0x00480000);
  b.u32(0x00480000);
  b.u32(0);
  b.u16(1);
  b.zeros(32);
  b.u16(0x18);
  b.u16(0xffff);
  b.begin(hevc ? "hvcC" : "avcC");
  b.bytes(t.extra.data(), t.extra.size());
  b.end();
  b.end();
}

// ---- sample table: one function per box -----------------------------------
// The movie box holds no samples: its tables are empty and the fragments
// carry the samples (ISO/IEC 14496-12, 8.8).

void stsd(Boxes& b, const LpMp4Track& t, uint32_t track_id) {
  b.begin_full("stsd", 0, 0);
  b.u32(1);  // entry count
  sample_entry(b, t, track_id);
  b.end();
}

void empty_table(Boxes& b, const char* type) {
  b.begin_full(type, 0, 0);
  if (std::strcmp(type, "stsz") == 0) b.u32(0);  // sample size: each has its own
  b.u32(0);  // entry (sample) count
  b.end();
}

void sample_table(Boxes& b, const LpMp4Track& t, uint32_t track_id) {
  b.begin("stbl");
  stsd(b, t, track_id);
  for (const char* type : {"stts", "stsc", "stsz", "stco"}) empty_table(b, type);
  b.end();
}

// ---- track: one function per box -----------------------------------------------

void tkhd(Boxes& b, const LpMp4Writer& w, const LpMp4TrackParams& p, uint32_t track_id) {
  b.begin_full("tkhd", 0, 3);  // enabled, in the movie
  b.u32(w.creation_time);      // creation time
  b.u32(w.creation_time);      // modification time
  b.u32(track_id);
  b.u32(0);  // reserved
  b.u32(0);  // duration: the fragments' sum
  b.zeros(8);                          // reserved
  b.u16(0);                            // layer
  b.u16(0);                            // alternate group
  b.u16(p.audio ? 0x0100 : 0);         // volume 1.0 for sound
  b.u16(0);                            // reserved
  b.matrix();
  b.u32(p.audio ? 0 : uint32_t(p.width) << 16);   // width, 16.16
  b.u32(p.audio ? 0 : uint32_t(p.height) << 16);  // height, 16.16
  b.end();
}

void mdhd(Boxes& b, const LpMp4Writer& w) {
  b.begin_full("mdhd", 0, 0);
  b.u32(w.creation_time);  // creation time
  b.u32(w.creation_time);  // modification time
  b.u32(kTimescale);
  b.u32(0);       // duration: the fragments' sum
  b.u16(0x55c4);  // language "und"
  b.u16(0);       // pre-defined
  b.end();
}

void hdlr(Boxes& b, const LpMp4TrackParams& p) {
  b.begin_full("hdlr", 0, 0);
  b.u32(0);  // pre-defined
  b.text(p.audio ? "soun" : "vide");  // handler type
  b.zeros(12);                        // reserved
  b.text(p.audio ? "SoundHandler" : "VideoHandler");
  b.u8(0);  // name's end
  b.end();
}

// The media header of the handler's kind: sound (balance 0) or video (copy mode, no colour).
void media_header(Boxes& b, const LpMp4TrackParams& p) {
  if (p.audio) {
    b.begin_full("smhd", 0, 0);
    b.u32(0);  // balance, reserved
  } else {
    b.begin_full("vmhd", 0, 1);
    b.zeros(8);  // graphics mode, opcolor
  }
  b.end();
}

void dinf(Boxes& b) {
  b.begin("dinf");
  b.begin_full("dref", 0, 0);
  b.u32(1);                    // entry count
  b.begin_full("url ", 0, 1);  // the media data is in this file
  b.end();
  b.end();
  b.end();
}

void track_box(Boxes& b, const LpMp4Writer& w, size_t index) {
  const LpMp4Track& t = w.tracks[index];
  uint32_t track_id = uint32_t(index + 1);
  b.begin("trak");
  tkhd(b, w, t.params, track_id);
  b.begin("mdia");
  mdhd(b, w);
  hdlr(b, t.params);
  b.begin("minf");
  media_header(b, t.params);
  dinf(b);
  sample_table(b, t, track_id);
  b.end();  // minf
  b.end();  // mdia
  b.end();  // trak
}

// The file's start: file type, and the movie box that announces fragments.
void header_boxes(Boxes& b, const LpMp4Writer& w) {
  b.begin("ftyp");
  b.text("isom");  // major brand
  b.u32(512);      // minor version
  b.text("isomiso6avc1mp41");  // compatible brands: iso6 for tfdt and signed composition offsets
  b.end();
  b.begin("moov");
  b.begin_full("mvhd", 0, 0);
  b.u32(w.creation_time);
  b.u32(w.creation_time);
  b.u32(kTimescale);
  b.u32(0);           // duration: the fragments' sum
  b.u32(0x00010000);  // rate 1.0
  b.u16(0x0100);      // volume 1.0
  b.zeros(10);        // reserved
  b.matrix();
  b.zeros(24);        // pre-defined
  b.u32(uint32_t(w.tracks.size() + 1));  // next track id
  b.end();
  for (size_t i = 0; i < w.tracks.size(); i++) track_box(b, w, i);
  b.begin("mvex");
  for (size_t i = 0; i < w.tracks.size(); i++) {
    b.begin_full("trex", 0, 0);
    b.u32(uint32_t(i + 1));  // track id
    b.u32(1);                // default sample description index
    b.u32(0);                // default duration, size, flags: every trun gives its own
    b.u32(0);
    b.u32(0);
    b.end();
  }
  b.end();  // mvex
  b.end();  // moov
}

// Sample flags (ISO/IEC 14496-12, 8.8.3.1): a sync sample depends on no other;
// any other picture depends on others and is not a sync sample.
constexpr uint32_t kSyncSample = 0x02000000;
constexpr uint32_t kOtherSample = 0x01010000;
// trun flags: data offset, and per sample duration, size, flags, composition offset.
constexpr uint32_t kTrunFlags = 0x000001 | 0x000100 | 0x000200 | 0x000400 | 0x000800;
// tfhd flags: offsets count from the moof's first byte.
constexpr uint32_t kBaseIsMoof = 0x020000;

struct Run {
  uint32_t track;
  std::vector<const LpMp4Pending*> samples;
  uint64_t bytes;
};

// One movie fragment box for the runs, their data in that order in the mdat after it.
void moof(Boxes& b, uint32_t sequence, const std::vector<Run>& runs, uint64_t moof_size) {
  b.begin("moof");
  b.begin_full("mfhd", 0, 0);
  b.u32(sequence);
  b.end();
  uint64_t data_at = moof_size + 8;  // after the moof and the mdat header
  for (const Run& run : runs) {
    b.begin("traf");
    b.begin_full("tfhd", 0, kBaseIsMoof);
    b.u32(run.track + 1);  // track id
    b.end();
    b.begin_full("tfdt", 1, 0);
    b.u64(run.samples.front()->decode);  // decode time of the first sample
    b.end();
    b.begin_full("trun", 1, kTrunFlags);  // version 1: signed composition offsets
    b.u32(uint32_t(run.samples.size()));  // sample count
    b.u32(uint32_t(data_at));             // data offset from the moof
    for (const LpMp4Pending* s : run.samples) {
      int64_t offset = std::clamp<int64_t>(s->presentation - int64_t(s->decode), INT32_MIN, INT32_MAX);
      b.u32(uint32_t(std::min<int64_t>(s->duration, int64_t(kMax32))));  // duration
      b.u32(s->size);                                             // size
      b.u32(s->key ? kSyncSample : kOtherSample);                 // flags
      b.u32(uint32_t(int32_t(offset)));                           // composition offset
    }
    b.end();  // trun
    b.end();  // traf
    data_at += run.bytes;
  }
  b.end();
}

bool put(LpMp4Writer* w, const uint8_t* bytes, size_t n) {
  if (w->failed) return false;
  if (n && !w->sink(w->sink_user, bytes, n)) {
    w->failed = true;
    return false;
  }
  w->written += n;
  return true;
}

bool put_boxes(LpMp4Writer* w, const Boxes& b) { return put(w, b.out.data(), b.out.size()); }

bool write_header(LpMp4Writer* w) {
  if (w->header_written) return !w->failed;
  w->header_written = true;
  Boxes b;
  header_boxes(b, *w);
  return put_boxes(w, b);
}

// Writes every gathered sample whose duration is known as one fragment; the
// others (the last of each track) stay for the next.
bool flush(LpMp4Writer* w) {
  if (!write_header(w)) return false;
  std::vector<Run> runs;
  for (uint32_t track = 0; track < w->tracks.size(); track++) {
    Run run{track, {}, 0};
    for (const LpMp4Pending& s : w->pending) {
      if (s.track == track && s.duration >= 0) run.samples.push_back(&s), run.bytes += s.size;
    }
    if (!run.samples.empty()) runs.push_back(std::move(run));
  }
  if (runs.empty()) return true;
  Boxes probe;
  moof(probe, 0, runs, 0);
  Boxes fragment;
  moof(fragment, ++w->sequence, runs, probe.out.size());
  uint64_t data = 0;
  for (const Run& run : runs) data += run.bytes;
  fragment.u32(uint32_t(data + 8));  // mdat size: a fragment's data stays far below 4 GiB
  fragment.text("mdat");
  bool ok = put_boxes(w, fragment);
  for (const Run& run : runs) {
    for (const LpMp4Pending* s : run.samples) ok = ok && put(w, w->gathered + s->at, s->size);
  }
  // What stays moves to the front of the gathered bytes.
  std::vector<LpMp4Pending> kept;
  size_t at = 0;
  for (const LpMp4Pending& s : w->pending) {
    if (s.duration >= 0) continue;
    std::memmove(w->gathered + at, w->gathered + s.at, s.size);
    kept.push_back(s);
    kept.back().at = at;
    at += s.size;
  }
  w->pending = std::move(kept);
  w->gathered_size = at;
  return ok;
}

// The sample of `track` still waiting for its duration, or null.
LpMp4Pending* open_sample(LpMp4Writer* w, uint32_t track) {
  for (auto it = w->pending.rbegin(); it != w->pending.rend(); ++it) {
    if (it->track == track) return it->duration < 0 ? &*it : nullptr;
  }
  return nullptr;
}

}  // namespace

int64_t lp_mp4_last_length(uint64_t count, int64_t span, int64_t last_step) {
  if (count < 2) return 0;
  return (3 * span / int64_t(count - 1)) / 4 + last_step / 4;
}

void lp_mp4_begin(LpMp4Writer* w, LpMp4Sink sink, void* sink_user, uint32_t creation_time) {
  lp_mp4_release(w);
  w->sink = sink;
  w->sink_user = sink_user;
  w->creation_time = creation_time;
}

int lp_mp4_add_track(LpMp4Writer* w, const LpMp4TrackParams& params) {
  uint8_t type = params.object_type;
  bool known = params.audio ? (type == kLpObjectAac || type == kLpObjectAlaw || type == kLpObjectMulaw)
                            : (type == kLpObjectH264 || type == kLpObjectH265);
  if (w->header_written || !known || (type == kLpObjectAac && params.extra_size == 0)) return -1;
  LpMp4Track track{};
  track.params = params;
  if (params.extra_size) track.extra.assign(params.extra, params.extra + params.extra_size);
  track.params.extra = nullptr;  // the copy above is the one kept
  w->tracks.push_back(std::move(track));
  return int(w->tracks.size() - 1);
}

bool lp_mp4_write_sample(LpMp4Writer* w, int track, const uint8_t* data, size_t size, int64_t pts, int64_t dts,
                         bool key) {
  if (w->failed || track < 0 || size_t(track) >= w->tracks.size() || size > kMax32) return false;
  LpMp4Track& t = w->tracks[size_t(track)];
  uint32_t index = uint32_t(track);
  if (t.count == 0) {
    t.first_dts = dts;
    t.first_offset = pts - dts;
  }
  // Decode times never go back: a stream's step back is taken as no step.
  uint64_t decode = t.count == 0 ? 0 : std::max<uint64_t>(t.last_decode, uint64_t(std::max<int64_t>(0, dts - t.first_dts)));
  LpMp4Pending* before = open_sample(w, index);
  if (before) before->duration = int64_t(decode - before->decode);
  bool gave_duration = before != nullptr;
  // A fragment ends before a video key frame once it holds a second of stream.
  if (!t.params.audio && key && !w->pending.empty()) {
    uint64_t front = decode;
    for (const LpMp4Pending& s : w->pending) {
      if (s.track == index) front = std::min(front, s.decode);
    }
    if (decode - front >= uint64_t(kLpMp4FragmentMs) && !flush(w)) return false;
  }
  if (!lp_reserve(&w->gathered, &w->gathered_capacity, w->gathered_size + size)) {
    // No memory for it: what is gathered goes out, and the sample is tried again.
    if (gave_duration) flush(w);
    if (!lp_reserve(&w->gathered, &w->gathered_capacity, w->gathered_size + size)) return false;
  }
  if (size) std::memcpy(w->gathered + w->gathered_size, data, size);
  LpMp4Pending sample{index, uint32_t(size), w->gathered_size, decode,
                      (pts - dts - t.first_offset) + (dts - t.first_dts), -1, key};
  w->pending.push_back(sample);
  w->gathered_size += size;
  w->peak_held = std::max<uint64_t>(w->peak_held, w->gathered_size);
  if (t.count > 0) t.last_step = dts - t.last_dts;
  t.last_dts = dts;
  t.last_decode = decode;
  t.count++;
  if (w->gathered_size >= kLpMp4FragmentBytes) return flush(w);
  return true;
}

bool lp_mp4_finish(LpMp4Writer* w) {
  for (LpMp4Pending& s : w->pending) {
    if (s.duration >= 0) continue;
    const LpMp4Track& t = w->tracks[s.track];
    s.duration = lp_mp4_last_length(t.count, t.last_dts - t.first_dts, t.last_step);
  }
  bool ok = flush(w);
  Boxes trailer;
  trailer.begin("free");
  trailer.bytes(reinterpret_cast<const uint8_t*>(kIdentification), sizeof kIdentification);
  trailer.end();
  return put_boxes(w, trailer) && ok;
}

void lp_mp4_release(LpMp4Writer* w) {
  std::free(w->gathered);
  *w = LpMp4Writer{};
}
