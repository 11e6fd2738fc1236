// An ISO base media file writer for recordings, as a fragmented MP4: the file
// type and a movie box without samples first, then one movie fragment (moof
// and its mdat) after another as the samples arrive, each handed to a sink as
// soon as it is complete. The writer holds one fragment's samples at a time,
// so a recording of any length costs the same memory, and a file cut after
// any fragment plays up to there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The MP4 object types of the codecs a recording holds (ISO/IEC 14496-1's
// objectTypeIndication; 253 and 254 are the values players read for G.711).
enum LpMp4ObjectType : uint8_t {
  kLpObjectAac = 64,
  kLpObjectH264 = 33,
  kLpObjectH265 = 35,
  kLpObjectAlaw = 253,
  kLpObjectMulaw = 254,
};

struct LpMp4TrackParams {
  bool audio;
  uint8_t object_type;  // one of the LpMp4ObjectType values
  int channels;
  int sample_bits;
  int sample_rate;
  int width;
  int height;
  const uint8_t* extra;  // AudioSpecificConfig, or the AVC/HEVC configuration record
  size_t extra_size;
};

struct LpMp4Track {
  LpMp4TrackParams params;
  std::vector<uint8_t> extra;
  uint64_t count;         // samples taken
  int64_t first_dts;      // the stream's times of the first sample: the track's decode time 0
  int64_t first_offset;   // its pts - dts, so that it is presented at time 0
  int64_t last_dts;       // the last sample's, and the step before it, for the last length
  int64_t last_step;
  uint64_t last_decode;   // decode time of the last sample taken (decode times never go back)
};

// A sample of the fragment being gathered.
struct LpMp4Pending {
  uint32_t track;
  uint32_t size;
  uint64_t at;            // in the writer's gathered bytes
  uint64_t decode;        // the track's decode time
  int64_t presentation;   // the track's presentation time
  int64_t duration;       // < 0 until the track's next sample (or the finish) gives it
  bool key;
};

// Receives the file's bytes in order. Returns false when it cannot take them.
typedef bool (*LpMp4Sink)(void* user, const uint8_t* bytes, size_t n);

struct LpMp4Writer {
  LpMp4Sink sink;
  void* sink_user;
  uint32_t creation_time;   // seconds since 1904-01-01
  bool header_written;      // ftyp and moov are out: no track can be added any more
  bool failed;              // the sink refused bytes once; nothing more is written
  uint32_t sequence;        // the last fragment's number
  uint64_t written;         // bytes handed to the sink
  uint64_t peak_held;       // the most sample bytes held at once (for checks and benchmarks)
  std::vector<LpMp4Track> tracks;
  std::vector<LpMp4Pending> pending;
  uint8_t* gathered;        // the pending samples' bytes, in arrival order
  size_t gathered_size;
  size_t gathered_capacity;
};

// A fragment is written at the first video key frame once it spans this much
// stream time, and at any sample once its bytes reach the byte limit.
constexpr int64_t kLpMp4FragmentMs = 1000;
constexpr size_t kLpMp4FragmentBytes = 2u << 20;

// Starts a file that goes to `sink`; the boxes before the first fragment are
// written once the tracks are known (at the first fragment or the finish).
void lp_mp4_begin(LpMp4Writer* writer, LpMp4Sink sink, void* sink_user, uint32_t creation_time);
// The new track's index, or -1 for a track the writer cannot describe or one
// added after the movie box was written.
int lp_mp4_add_track(LpMp4Writer* writer, const LpMp4TrackParams& params);
// Takes one sample (times in milliseconds, the tracks' time scale). False
// when the sample is refused: no such track, the sink failed, or no memory.
bool lp_mp4_write_sample(LpMp4Writer* writer, int track, const uint8_t* data, size_t size, int64_t pts,
                         int64_t dts, bool key);
// Writes what is gathered as a last fragment and appends the writer's identification.
bool lp_mp4_finish(LpMp4Writer* writer);
// Frees what the writer holds.
void lp_mp4_release(LpMp4Writer* writer);

// The length given to a track's last sample: estimated from the average step
// and the last step, as a whole file's last sample always was.
int64_t lp_mp4_last_length(uint64_t count, int64_t span, int64_t last_step);
