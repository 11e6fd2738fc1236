// Throughput of stream intake: FLV reading and demultiplexing (and with SM4
// decryption) over a file held in memory, fed in 64 KiB chunks as a loader
// would. Prints "bytes seconds" of the fastest of several passes for each mode.
// Natively it also times FFmpeg's own FLV demuxer (libavformat) on the same
// bytes, also from memory in 64 KiB pieces.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "demux.h"
#include "flv_reader.h"
#include "payload_crypt.h"

#ifdef LP_BENCH_FFMPEG
extern "C" {
#include <libavformat/avformat.h>
}
#endif

namespace {

constexpr size_t kChunk = 65536;
constexpr int kPasses = 7;

// Reaches both callbacks as their untyped `user` pointer: lp_flv_read hands it to on_tag, and the
// demuxer's `user` field hands it to count_packet.
struct Intake {
  LpDemuxer* demuxer;
  LpSm4Key key;
  bool decrypt;
  size_t packets = 0;
};

// Only counts, leaving the payload untouched, so the time measured is that of the reader, the
// cipher and the demuxer.
int count_packet(void* user, int, const uint8_t*, int, int32_t, int32_t, int) {
  static_cast<Intake*>(user)->packets++;
  return 0;
}

// Decryption works in place: the demuxer is given the same `data` and `size` afterwards, so the
// order of the two calls matters. The demuxer's result goes back to the reader.
int on_tag(void* user, int type, uint8_t* data, uint32_t size, uint32_t timestamp) {
  auto* intake = static_cast<Intake*>(user);
  if (intake->decrypt) lp_crypt_tag(&intake->key, LpCryptDirection::kDecrypt, type, data, size);
  return lp_demux_tag(intake->demuxer, type, data, size, timestamp);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each pass builds a new demuxer and reader, so no parsing state carries over; creating and
// releasing them stays outside the timed span.
double run_ours(const std::vector<uint8_t>& file, bool decrypt) {
  double best = 1e9;
  for (int pass = 0; pass < kPasses; pass++) {
    Intake intake{lp_demux_create(count_packet, nullptr), {}, decrypt};
    // Set only now because `intake` has no address to give until lp_demux_create has returned.
    intake.demuxer->user = &intake;
    // SM4 takes a 16-byte key. The schedule is made in both modes, before the clock starts.
    lp_sm4_key_schedule(reinterpret_cast<const uint8_t*>("0123456789abcdef"), &intake.key);
    LpFlvReader reader;
    lp_flv_reader_init(&reader, kLpTagBufferInitial);
    auto start = std::chrono::steady_clock::now();
    // The last chunk is cut to what remains: 150000 bytes go in as 65536, 65536 and 18928. Tags
    // may straddle chunks, so one reader serves the whole pass.
    for (size_t pos = 0; pos < file.size(); pos += kChunk) {
      lp_flv_read(&reader, file.data() + pos, std::min(kChunk, file.size() - pos), on_tag, &intake);
    }
    best = std::min(best, seconds_since(start));
    lp_flv_reader_free(&reader);
    lp_demux_release(intake.demuxer);
  }
  return best;
}

#ifdef LP_BENCH_FFMPEG
// A read cursor over bytes it does not own; the vector must outlive the AVIOContext that uses it.
struct Memory {
  const std::vector<uint8_t>* file;
  size_t pos;
};

int read_memory(void* opaque, uint8_t* buffer, int size) {
  auto* m = static_cast<Memory*>(opaque);
  size_t n = std::min(size_t(size), m->file->size() - m->pos);
  // libavformat expects AVERROR_EOF at the end of the data, not a count of 0.
  if (n == 0) return AVERROR_EOF;
  std::memcpy(buffer, m->file->data() + m->pos, n);
  m->pos += n;
  return int(n);
}

// FFmpeg's FLV demuxer over the same bytes in memory, read in 64 KiB pieces.
double run_ffmpeg(const std::vector<uint8_t>& file) {
  double best = 1e9;
  AVPacket* packet = av_packet_alloc();
  const AVInputFormat* flv = av_find_input_format("flv");
  for (int pass = 0; pass < kPasses; pass++) {
    Memory memory{&file, 0};
    // Must come from av_malloc, since libavformat may free or replace this buffer.
    auto* buffer = static_cast<uint8_t*>(av_malloc(kChunk));
    // The 0 makes it read-only, and without a seek callback the demuxer has to read straight
    // through.
    AVIOContext* io = avio_alloc_context(buffer, int(kChunk), 0, &memory, read_memory, nullptr, nullptr);
    AVFormatContext* context = avformat_alloc_context();
    context->pb = io;
    auto start = std::chrono::steady_clock::now();
    if (avformat_open_input(&context, nullptr, flv, nullptr) < 0) return -1;
    while (av_read_frame(context, packet) >= 0) av_packet_unref(packet);
    best = std::min(best, seconds_since(start));
    avformat_close_input(&context);
    // Freed through `io`, as the buffer may no longer be the one allocated above, and before the
    // context, which does not free it.
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
  av_packet_free(&packet);
  return best;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: intake_bench PLAIN.flv ENCRYPTED.flv\n");
    return 2;
  }
  auto load = [](const char* path) {
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path, "rb")) {
      uint8_t buffer[65536];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
      std::fclose(f);
    }
    return bytes;
  };
  std::vector<uint8_t> plain = load(argv[1]);
  std::vector<uint8_t> encrypted = load(argv[2]);
  // A file that can't be opened loads as empty, so these two tests catch either one missing. Equal
  // sizes also keep the two modes' figures comparable.
  if (plain.empty() || encrypted.size() != plain.size()) {
    std::fprintf(stderr, "intake_bench: cannot read the two files\n");
    return 1;
  }
  std::printf("read %zu %.6f\n", plain.size(), run_ours(plain, false));
  std::printf("decrypt %zu %.6f\n", encrypted.size(), run_ours(encrypted, true));
#ifdef LP_BENCH_FFMPEG
  av_log_set_level(AV_LOG_QUIET);
  std::printf("ffmpeg %zu %.6f\n", plain.size(), run_ffmpeg(plain));
#endif
  return 0;
}
