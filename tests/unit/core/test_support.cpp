/*
 * Reads fixture files, builds and splits FLV byte streams, and runs the FFmpeg tools whose output
 * serves as a reference. Whole files are loaded into memory, cut into tags by flv_tags, and from
 * there either pushed through the demuxer to give packets or looped into a timed tag sequence that
 * imitates a live sender. Failures to open a file or run a command are recorded as non-fatal test
 * failures, so the helpers still return and callers may get empty results.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace lp_test {

std::string fixture_path(const std::string& name) { return std::string(LP_FIXTURES_DIR) + "/" + name; }

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path << " (run scripts/fixtures.sh)";
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Only standard output is captured. A non-zero exit status fails the test, yet whatever was
// printed before it is still returned.
std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr) << command;
  if (!pipe) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  int status = pclose(pipe);
  EXPECT_EQ(status, 0) << "command failed: " << command;
  return output;
}

std::string ffprobe() { return std::string(LP_FFMPEG_BIN) + "/ffprobe"; }
std::string bin_dir() { return LP_BIN_DIR_PATH; }

std::string temp_path(const std::string& name) {
  // The process id keeps test processes running in parallel from writing over each other's files.
  return testing::TempDir() + "/lp" + std::to_string(getpid()) + "_" + name;
}

const std::vector<std::string>& stream_fixtures() {
  static const std::vector<std::string> names = {
      "h264_aac.flv",  "h264_alaw.flv",   "h264_mulaw.flv",    "h264_only.flv", "aac_only.flv",
      "h264_mp3.flv",  "hevc_aac.flv",    "h264_bframes.flv",  "size_change.flv",
      "hevc_main10.flv"};
  return names;
}

int collect_packet(void* user, int codec_id, const uint8_t* data, int length, int32_t pts,
                   int32_t dts, int flags) {
  auto* out = static_cast<std::vector<Packet>*>(user);
  // The bytes are copied, so the collected packets stay usable after the demuxer and its input are
  // gone.
  out->push_back(Packet{codec_id, Bytes(data, data + length), pts, dts, flags});
  return 0;
}

Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::string hex(const Bytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

FlvBuilder::FlvBuilder() {
  // Nine bytes of file header (version 1, flags 5 for audio and video, header length 9), then the
  // four zero bytes of the first previous-tag size: 13 in all, which tag_bytes relies on.
  bytes = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};
}

FlvBuilder& FlvBuilder::tag_with_size(int type, uint32_t timestamp, const Bytes& data,
                                      uint32_t previous_size) {
  uint32_t size = uint32_t(data.size());
  // The timestamp's low 24 bits come first and its top byte last: 0x01020304 is written as 02 03
  // 04 01. The last three bytes are the stream id, zero.
  Bytes header = {uint8_t(type),           uint8_t(size >> 16),     uint8_t(size >> 8),
                  uint8_t(size),           uint8_t(timestamp >> 16), uint8_t(timestamp >> 8),
                  uint8_t(timestamp),      uint8_t(timestamp >> 24), 0, 0, 0};
  bytes.insert(bytes.end(), header.begin(), header.end());
  bytes.insert(bytes.end(), data.begin(), data.end());
  Bytes trailer = be32(previous_size);
  bytes.insert(bytes.end(), trailer.begin(), trailer.end());
  return *this;
}

FlvBuilder& FlvBuilder::tag(int type, uint32_t timestamp, const Bytes& data) {
  // The trailing size counts the 11-byte tag header and the body but not itself: a 5-byte body
  // gives 16.
  return tag_with_size(type, timestamp, data, uint32_t(data.size()) + 11);
}

std::vector<FlvTag> flv_tags(const Bytes& stream, size_t from) {
  std::vector<FlvTag> tags;
  for (size_t pos = from; pos + 11 <= stream.size();) {
    uint32_t size = (uint32_t(stream[pos + 1]) << 16) | (uint32_t(stream[pos + 2]) << 8) | stream[pos + 3];
    uint32_t ts = (uint32_t(stream[pos + 4]) << 16) | (uint32_t(stream[pos + 5]) << 8) | stream[pos + 6] |
                  (uint32_t(stream[pos + 7]) << 24);
    // A tag at 13 with a 5-byte body ends at 13 + 11 + 5 + 4 = 33, where the next begins. A tag
    // cut off by the end of the stream is left out, and the trailing size is not compared.
    size_t end = pos + 11 + size + 4;
    if (end > stream.size()) break;
    tags.push_back({stream[pos] & 0x1f, pos, pos + 11, size, ts, end});
    pos = end;
  }
  return tags;
}

namespace {

bool is_sequence_header(int type, const Bytes& body) {
  if (body.size() < 2) return false;
  // With the top bit set, the low four bits of the first byte hold the packet type; otherwise the
  // second byte does. Zero means a sequence header in both forms.
  if (type == 9) return (body[0] & 0x80) ? (body[0] & 0x0f) == 0 : body[1] == 0;
  return type == 8 && (body[0] >> 4) == 10 && body[1] == 0;
}

}  // namespace

std::vector<SourceTag> live_source(const std::string& fixture, double seconds) {
  Bytes flv = read_file(fixture_path(fixture));
  std::vector<SourceTag> out;
  for (int type : {8, 9}) {
    std::vector<SourceTag> frames;
    for (const FlvTag& t : flv_tags(flv)) {
      if (t.type != type) continue;
      Bytes body(flv.begin() + long(t.body), flv.begin() + long(t.body + t.size));
      bool header = is_sequence_header(type, body);
      if (type == 9 && !header && body.size() > 1 && body[1] == 2) continue;  // end of sequence
      if (header) {
        out.push_back({type, 0, 0, body, true});
      } else {
        frames.push_back({type, double(t.timestamp), t.timestamp, body, false});
      }
    }
    // The frames span one gap fewer than their count, so an average gap is added to keep the
    // loop's seam even: 0, 40 and 80 ms give 80 * 3 / 2 = 120, and the second round starts at 120.
    // Fewer than two frames give 0, which skips the looping.
    double span = frames.size() > 1 ? double(frames.back().timestamp - frames.front().timestamp) * double(frames.size()) /
                                          double(frames.size() - 1) : 0;
    for (int round = 0; span > 0 && round * span < seconds * 1000; round++) {
      for (const SourceTag& f : frames) {
        double at = f.sent_ms + round * span;
        if (at >= seconds * 1000) break;
        out.push_back({type, at, uint32_t(std::lround(at)), f.body, false});
      }
    }
  }
  // Stability matters: at equal times audio stays ahead of video, and a sequence header sent at 0
  // stays ahead of the frames that followed it in the fixture.
  std::stable_sort(out.begin(), out.end(), [](const SourceTag& a, const SourceTag& b) { return a.sent_ms < b.sent_ms; });
  return out;
}

Bytes tag_bytes(const SourceTag& t) {
  if (t.type == 0) return FlvBuilder().bytes;  // the file header and PreviousTagSize0
  FlvBuilder one;
  one.tag(t.type, t.timestamp, t.body);
  return Bytes(one.bytes.begin() + 13, one.bytes.end());  // without the file header
}

std::vector<Packet> demux_fixture(const std::string& name, int form) {
  Bytes stream = read_file(fixture_path(name));
  std::vector<Packet> packets;
  LpDemuxer* d = lp_demux_create(collect_packet, &packets);
  lp_demux_set_frame_form(d, form);
  for (const FlvTag& tag : flv_tags(stream)) lp_demux_tag(d, tag.type, &stream[tag.body], tag.size, tag.timestamp);
  lp_demux_release(d);
  return packets;
}

Bytes fixture_record(const std::string& name, int id) {
  for (const Packet& p : demux_fixture(name)) {
    if (p.id == id) return p.data;
  }
  return {};
}

std::vector<std::string> ffmpeg_frame_md5s(const std::string& path) {
  std::string ffmpeg = std::string(LP_FFMPEG_BIN) + "/ffmpeg";
  // Passthrough keeps frames from being duplicated or dropped to fit a rate, and without
  // autoscaling a picture after a size change is hashed at its own size.
  std::istringstream out(run(ffmpeg + " -v error -i " + path +
                             " -map 0:v -fps_mode passthrough -noautoscale -pix_fmt yuv420p -f framemd5 -"));
  std::vector<std::string> md5s;
  for (std::string line; std::getline(out, line);) {
    if (line.empty() || line[0] == '#') continue;
    // The hash is the last column of a framemd5 line; lines starting with # are its header.
    md5s.push_back(line.substr(line.rfind(' ') + 1));
  }
  return md5s;
}

}  // namespace lp_test
