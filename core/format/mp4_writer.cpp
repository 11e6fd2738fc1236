#include "mp4_writer.h"

#include <algorithm>
#include <cstring>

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

// Runs of equal values, as the sample tables store them.
template <typename Value>
std::vector<std::pair<uint32_t, Value>> runs(const std::vector<Value>& values) {
  std::vector<std::pair<uint32_t, Value>> out;
  for (const Value& v : values) {
    if (!out.empty() && out.back().second == v) {
      out.back().first++;
    } else {
      out.emplace_back(1, v);
    }
  }
  return out;
}

// ---- sample table: one function per box -----------------------------------

void stsd(Boxes& b, const LpMp4Track& t, uint32_t track_id) {
  b.begin_full("stsd", 0, 0);
  b.u32(1);  // entry count
  sample_entry(b, t, track_id);
  b.end();
}

// Decoding-time steps, run-length coded; the last sample lasts as long as the one before.
void stts(Boxes& b, const LpMp4Track& t) {
  const auto& samples = t.samples;
  int64_t last_length = 0;
  lp_mp4_track_duration(t, &last_length);
  std::vector<int64_t> deltas;
  for (size_t i = 0; i + 1 < samples.size(); i++) deltas.push_back(samples[i + 1].dts - samples[i].dts);
  if (!samples.empty()) deltas.push_back(last_length);
  auto entries = runs(deltas);
  b.begin_full("stts", 0, 0);
  b.u32(uint32_t(entries.size()));  // entry count
  for (const auto& [count, delta] : entries) b.u32(count), b.u32(uint32_t(delta));  // sample count, delta
  b.end();
}

// Composition offsets, only when some sample has one; version 1 when one is negative.
void ctts(Boxes& b, const LpMp4Track& t) {
  std::vector<int64_t> offsets;
  for (const LpMp4Sample& s : t.samples) offsets.push_back(s.pts - s.dts);
  if (std::none_of(offsets.begin(), offsets.end(), [](int64_t o) { return o != 0; })) return;
  bool negative = std::any_of(offsets.begin(), offsets.end(), [](int64_t o) { return o < 0; });
  auto entries = runs(offsets);
  b.begin_full("ctts", negative ? 1 : 0, 0);
  b.u32(uint32_t(entries.size()));  // entry count
  for (const auto& [count, offset] : entries) b.u32(count), b.u32(uint32_t(offset));  // sample count, offset
  b.end();
}

// Key samples (video only), numbered from 1.
void stss(Boxes& b, const LpMp4Track& t) {
  std::vector<uint32_t> keys;
  for (size_t i = 0; i < t.samples.size(); i++) {
    if (t.samples[i].key) keys.push_back(uint32_t(i + 1));
  }
  b.begin_full("stss", 0, 0);
  b.u32(uint32_t(keys.size()));  // entry count
  for (uint32_t k : keys) b.u32(k);
  b.end();
}

// A chunk is a run of this track's samples that lie next to each other in the file.
struct Chunks {
  std::vector<uint64_t> offsets;  // in the file, after the shift
  std::vector<uint32_t> sizes;    // samples per chunk
};

Chunks chunks_of(const LpMp4Track& t, uint64_t shift) {
  Chunks c;
  const auto& samples = t.samples;
  for (size_t i = 0; i < samples.size(); i++) {
    bool continues = i > 0 && samples[i].offset == samples[i - 1].offset + samples[i - 1].size;
    if (continues) {
      c.sizes.back()++;
    } else {
      c.offsets.push_back(samples[i].offset + shift);
      c.sizes.push_back(1);
    }
  }
  return c;
}

// Samples per chunk, an entry where the count changes.
void stsc(Boxes& b, const Chunks& c) {
  b.begin_full("stsc", 0, 0);
  size_t count_at = b.out.size();
  b.u32(0);  // entry count, patched below
  uint32_t entries = 0;
  for (size_t i = 0; i < c.sizes.size(); i++) {
    if (i > 0 && c.sizes[i] == c.sizes[i - 1]) continue;
    b.u32(uint32_t(i + 1));  // first chunk
    b.u32(c.sizes[i]);       // samples per chunk
    b.u32(1);                // sample description index
    entries++;
  }
  for (int i = 0; i < 4; i++) b.out[count_at + size_t(i)] = uint8_t(entries >> (24 - 8 * i));
  b.end();
}

void stsz(Boxes& b, const LpMp4Track& t) {
  b.begin_full("stsz", 0, 0);
  b.u32(0);  // sample size: 0 = each has its own
  b.u32(uint32_t(t.samples.size()));  // sample count
  for (const LpMp4Sample& s : t.samples) b.u32(s.size);
  b.end();
}

// Chunk offsets, 64-bit when the last one passes 4 GiB.
void stco(Boxes& b, const Chunks& c) {
  bool wide = !c.offsets.empty() && c.offsets.back() > kMax32;
  b.begin_full(wide ? "co64" : "stco", 0, 0);
  b.u32(uint32_t(c.offsets.size()));  // entry count
  for (uint64_t o : c.offsets) wide ? b.u64(o) : b.u32(uint32_t(o));
  b.end();
}

void sample_table(Boxes& b, const LpMp4Track& t, uint32_t track_id, uint64_t shift) {
  b.begin("stbl");
  stsd(b, t, track_id);
  stts(b, t);
  ctts(b, t);
  if (!t.params.audio) stss(b, t);
  Chunks chunks = chunks_of(t, shift);
  stsc(b, chunks);
  stsz(b, t);
  stco(b, chunks);
  b.end();
}

// ---- track: one function per box -----------------------------------------------

void tkhd(Boxes& b, const LpMp4Writer& w, const LpMp4TrackParams& p, uint32_t track_id, uint32_t duration) {
  b.begin_full("tkhd", 0, 3);  // enabled, in the movie
  b.u32(w.creation_time);      // creation time
  b.u32(w.creation_time);      // modification time
  b.u32(track_id);
  b.u32(0);  // reserved
  b.u32(duration);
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

// Presentation starts with the first sample's presentation time.
void edts(Boxes& b, const LpMp4Track& t, uint32_t duration) {
  if (t.samples.empty()) return;
  b.begin("edts");
  b.begin_full("elst", 0, 0);
  b.u32(1);  // entry count
  b.u32(duration);  // segment duration
  b.u32(uint32_t(std::max<int64_t>(0, t.samples[0].pts - t.samples[0].dts)));  // media time
  b.u16(1);  // media rate 1.0
  b.u16(0);
  b.end();
  b.end();
}

void mdhd(Boxes& b, const LpMp4Writer& w, uint32_t duration) {
  b.begin_full("mdhd", 0, 0);
  b.u32(w.creation_time);  // creation time
  b.u32(w.creation_time);  // modification time
  b.u32(kTimescale);
  b.u32(duration);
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

void track_box(Boxes& b, const LpMp4Writer& w, size_t index, uint64_t shift) {
  const LpMp4Track& t = w.tracks[index];
  uint32_t track_id = uint32_t(index + 1);
  int64_t unused = 0;
  uint32_t duration = uint32_t(lp_mp4_track_duration(t, &unused));
  b.begin("trak");
  tkhd(b, w, t.params, track_id, duration);
  edts(b, t, duration);
  b.begin("mdia");
  mdhd(b, w, duration);
  hdlr(b, t.params);
  b.begin("minf");
  media_header(b, t.params);
  dinf(b);
  sample_table(b, t, track_id, shift);
  b.end();  // minf
  b.end();  // mdia
  b.end();  // trak
}

std::vector<uint8_t> movie_box(const LpMp4Writer& w, uint64_t shift) {
  Boxes b;
  uint32_t duration = 0;
  for (const LpMp4Track& t : w.tracks) {
    int64_t unused = 0;
    duration = std::max(duration, uint32_t(lp_mp4_track_duration(t, &unused)));
  }
  b.begin("moov");
  b.begin_full("mvhd", 0, 0);
  b.u32(w.creation_time);
  b.u32(w.creation_time);
  b.u32(kTimescale);
  b.u32(duration);
  b.u32(0x00010000);
  b.u16(0x0100);
  b.zeros(10);
  b.matrix();
  b.zeros(24);
  b.u32(uint32_t(w.tracks.size() + 1));
  b.end();
  for (size_t i = 0; i < w.tracks.size(); i++) track_box(b, w, i, shift);
  b.end();
  return b.out;
}

bool write_boxes(LpMemoryFile* file, const Boxes& b) { return lp_memory_write(file, b.out.data(), b.out.size()); }

}  // namespace

int64_t lp_mp4_track_duration(const LpMp4Track& track, int64_t* last_length) {
  const auto& s = track.samples;
  *last_length = 0;
  if (s.empty()) return 0;
  int64_t duration = s.back().dts - s.front().dts;
  if (s.size() > 1) {
    *last_length = (3 * duration / int64_t(s.size() - 1)) / 4 + (s.back().dts - s[s.size() - 2].dts) / 4;
  }
  return duration + *last_length;
}

bool lp_mp4_begin(LpMp4Writer* w, LpMemoryFile* file, uint32_t creation_time) {
  w->file = file;
  w->creation_time = creation_time;
  w->mdat_size = 0;
  w->tracks.clear();
  Boxes b;
  b.begin("ftyp");
  b.text("isom");
  b.u32(512);
  b.text("isomiso2avc1mp41");
  b.end();
  b.begin("free");  // room for a 64-bit media data size
  b.end();
  if (!write_boxes(file, b)) return false;
  w->mdat_position = lp_memory_tell(file);
  Boxes mdat;
  mdat.u32(0);
  mdat.text("mdat");
  return write_boxes(file, mdat);
}

int lp_mp4_add_track(LpMp4Writer* w, const LpMp4TrackParams& params) {
  uint8_t type = params.object_type;
  bool known = params.audio ? (type == kLpObjectAac || type == kLpObjectAlaw || type == kLpObjectMulaw)
                            : (type == kLpObjectH264 || type == kLpObjectH265);
  if (!known || (type == kLpObjectAac && params.extra_size == 0)) return -1;
  LpMp4Track track{params, {}, {}};
  if (params.extra_size) track.extra.assign(params.extra, params.extra + params.extra_size);
  track.params.extra = nullptr;  // the copy above is the one kept
  track.samples.reserve(1024);
  w->tracks.push_back(std::move(track));
  return int(w->tracks.size() - 1);
}

bool lp_mp4_write_sample(LpMp4Writer* w, int track, const uint8_t* data, size_t size, int64_t pts, int64_t dts,
                         bool key) {
  if (track < 0 || size_t(track) >= w->tracks.size() || size > kMax32) return false;
  auto& samples = w->tracks[size_t(track)].samples;
  LpMp4Sample sample{lp_memory_tell(w->file), uint32_t(size), pts, dts, key};
  if (!lp_memory_write(w->file, data, size)) return false;
  samples.push_back(sample);  // grows geometrically: a long recording's table is not copied per 1024 samples
  w->mdat_size += size;
  return true;
}

bool lp_mp4_finish(LpMp4Writer* w) {
  LpMemoryFile* file = w->file;
  if (file->failed) return false;
  size_t end = file->size;
  // The media data header: 32-bit size, or a 16-byte large header over the reserved free box.
  Boxes header;
  if (w->mdat_size + 8 <= kMax32) {
    header.u32(uint32_t(w->mdat_size + 8));
    header.text("mdat");
  } else {
    w->mdat_position -= 8;
    header.u32(1);
    header.text("mdat");
    header.u64(w->mdat_size + 16);
  }
  lp_memory_seek(file, int64_t(w->mdat_position));
  if (!write_boxes(file, header)) return false;

  // The movie box goes in front of the media data, which moves back by its size;
  // the chunk offsets move with it (and may need 64 bits, which grows the box).
  std::vector<uint8_t> movie;
  uint64_t shift = 0;
  for (;;) {
    movie = movie_box(*w, shift);
    if (movie.size() == shift) break;
    shift = movie.size();
  }
  size_t moved = end - w->mdat_position;
  lp_memory_seek(file, int64_t(end));
  std::vector<uint8_t> room(movie.size());
  if (!lp_memory_write(file, room.data(), room.size())) return false;
  std::memmove(file->data + w->mdat_position + movie.size(), file->data + w->mdat_position, moved);
  std::memcpy(file->data + w->mdat_position, movie.data(), movie.size());

  Boxes trailer;
  trailer.begin("free");
  trailer.bytes(reinterpret_cast<const uint8_t*>(kIdentification), sizeof kIdentification);
  trailer.end();
  lp_memory_seek(file, int64_t(file->size));
  return write_boxes(file, trailer);
}
