// The recorder's MP4 writer fed fuzzer-chosen sample sequences: tracks added at
// any time (H.264, H.265, AAC, G.711), sample sizes, timestamps that jump,
// stall or go back, key marks. With LP_MP4_CHECK=1 (a separate pass over the
// corpus, as reading costs more than writing) every file it finishes must open
// in FFmpeg and read to its end without an error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "fuzz_input.h"
#include "mp4_writer.h"

namespace {

struct Records {
  std::vector<uint8_t> avc, hevc, asc;
};
Records records;
bool check = false;

std::vector<uint8_t> read_file(const std::string& path) {
  std::vector<uint8_t> out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out.insert(out.end(), buffer, buffer + n);
    std::fclose(f);
  }
  return out;
}

// The first video and audio configuration records of an FLV fixture.
void take_records(const std::string& name, std::vector<uint8_t>* video, std::vector<uint8_t>* audio) {
  std::vector<uint8_t> flv = read_file(std::string(LP_FIXTURES_DIR) + "/" + name);
  for (size_t at = 13; at + 11 <= flv.size();) {
    size_t size = (size_t(flv[at + 1]) << 16) | (size_t(flv[at + 2]) << 8) | flv[at + 3];
    const uint8_t* body = flv.data() + at + 11;
    if (at + 11 + size > flv.size()) break;
    bool sequence_start = (body[0] & 0x80) ? (body[0] & 0x0f) == 0 : body[1] == 0;  // enhanced or legacy header
    if (flv[at] == 9 && size > 5 && sequence_start && video->empty()) video->assign(body + 5, body + size);
    if (flv[at] == 8 && size > 2 && body[1] == 0 && audio && audio->empty()) audio->assign(body + 2, body + size);
    at += 11 + size + 4;
  }
}

LpMp4TrackParams track_kind(uint32_t kind) {
  switch (kind % 5) {
    case 0: return {false, 33, 0, 0, 0, 320, 240, records.avc.data(), records.avc.size()};
    case 1: return {false, 35, 0, 0, 0, 320, 240, records.hevc.data(), records.hevc.size()};
    case 2: return {true, 64, 2, 16, 44100, 0, 0, records.asc.data(), records.asc.size()};
    case 3: return {true, 253, 1, 16, 8000, 0, 0, nullptr, 0};
    default: return {true, 254, 1, 16, 8000, 0, 0, nullptr, 0};
  }
}

// The file as the sink received it.
struct File {
  std::vector<uint8_t> bytes;
  size_t size = 0;
};

bool to_file(void* user, const uint8_t* bytes, size_t n) {
  auto* f = static_cast<File*>(user);
  if (f->bytes.size() < f->size + n) f->bytes.resize(f->size + n);
  std::memcpy(f->bytes.data() + f->size, bytes, n);
  f->size += n;
  return true;
}

struct Reader {
  const File* file;
  size_t pos;
};

int read_packet(void* opaque, uint8_t* buffer, int size) {
  auto* r = static_cast<Reader*>(opaque);
  size_t n = std::min(size_t(size), r->file->size - r->pos);
  if (n == 0) return AVERROR_EOF;
  std::memcpy(buffer, r->file->bytes.data() + r->pos, n);
  r->pos += n;
  return int(n);
}

int64_t seek(void* opaque, int64_t offset, int whence) {
  auto* r = static_cast<Reader*>(opaque);
  if (whence == AVSEEK_SIZE) return int64_t(r->file->size);
  int64_t base = (whence & ~AVSEEK_FORCE) == SEEK_CUR ? int64_t(r->pos) : (whence & ~AVSEEK_FORCE) == SEEK_END ? int64_t(r->file->size) : 0;
  if (base + offset < 0 || base + offset > int64_t(r->file->size)) return -1;
  r->pos = size_t(base + offset);
  return int64_t(r->pos);
}

// FFmpeg opens the file and reads every packet without an error.
void check_with_ffmpeg(const File& file) {
  Reader reader{&file, 0};
  auto* buffer = static_cast<uint8_t*>(av_malloc(32768));
  AVIOContext* io = avio_alloc_context(buffer, 32768, 0, &reader, read_packet, nullptr, seek);
  AVFormatContext* format = avformat_alloc_context();
  format->pb = io;
  int result = avformat_open_input(&format, nullptr, av_find_input_format("mp4"), nullptr);
  if (result < 0) {
    std::fprintf(stderr, "FFmpeg cannot open the file: %d\n", result);
    std::abort();
  }
  AVPacket* packet = av_packet_alloc();
  while ((result = av_read_frame(format, packet)) >= 0) av_packet_unref(packet);
  if (result != AVERROR_EOF) {
    std::fprintf(stderr, "FFmpeg stops reading the file: %d\n", result);
    std::abort();
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  av_freep(&io->buffer);
  avio_context_free(&io);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  take_records("h264_aac.flv", &records.avc, &records.asc);
  take_records("hevc_aac.flv", &records.hevc, nullptr);
  if (records.avc.empty() || records.hevc.empty() || records.asc.empty()) {
    std::fprintf(stderr, "mp4 writer fuzzing: the fixtures in %s are missing\n", LP_FIXTURES_DIR);
    std::abort();
  }
  av_log_set_level(AV_LOG_QUIET);
  const char* wanted = std::getenv("LP_MP4_CHECK");
  check = wanted && std::strcmp(wanted, "1") == 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  // One file reused, emptied per input: under ASan a fresh buffer per input
  // (mapped, shadow-poisoned, quarantined) cost more than the writing.
  static File file;
  file.size = 0;
  LpMp4Writer writer{};
  lp_mp4_begin(&writer, to_file, &file, in.u32());
  std::vector<int> tracks;
  tracks.push_back(lp_mp4_add_track(&writer, track_kind(in.byte())));
  int64_t pts = 0, dts = 0;
  size_t samples = 0;
  static const std::vector<uint8_t> payload = [] {  // the writer copies bytes, never reads them
    std::vector<uint8_t> bytes(512);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i);
    return bytes;
  }();
  while (in.left() > 0) {
    uint32_t op = in.byte();
    if (op >= 0xf8) {  // a new track, as a recorder that meets another codec would add
      int track = lp_mp4_add_track(&writer, track_kind(in.byte()));
      if (track >= 0) tracks.push_back(track);
      continue;
    }
    int track = tracks[op % tracks.size()];
    if (track < 0) continue;
    int32_t dts_step = int8_t(in.byte()) * ((op & 0x40) ? 1000 : 1);  // back, stall, gaps of seconds
    int32_t composition = int8_t(in.byte());
    dts += dts_step;
    pts = dts + composition;
    size_t bytes = in.u16() % payload.size() + 1;
    if (lp_mp4_write_sample(&writer, track, payload.data(), bytes, pts, dts, op & 0x80)) samples++;
  }
  bool finished = lp_mp4_finish(&writer);
  lp_mp4_release(&writer);
  if (check && finished && samples > 0) check_with_ffmpeg(file);
  return 0;
}
