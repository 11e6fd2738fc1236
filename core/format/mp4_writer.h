// An ISO base media file writer for recordings: the samples go into one media
// data box as they arrive; the movie box is built at the end and moved in
// front of the media data, so the file plays from its start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "memory_file.h"

// The MP4 object types of the codecs a recording holds (ISO/IEC 14496-1's
// objectTypeIndication; 253 and 254 are the values players read for G.711).
enum LpMp4ObjectType : uint8_t {
  kLpObjectAac = 64,
  kLpObjectH264 = 33,
  kLpObjectH265 = 35,
  kLpObjectAlaw = 253,
  kLpObjectMulaw = 254,
};

struct LpMp4Sample {
  uint64_t offset;  // in the file as written, before the movie box is moved in front
  uint32_t size;
  int64_t pts;      // milliseconds, the track's time scale
  int64_t dts;
  bool key;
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
  std::vector<LpMp4Sample> samples;
};

struct LpMp4Writer {
  LpMemoryFile* file;
  uint32_t creation_time;  // seconds since 1904-01-01
  size_t mdat_position;    // where the media data box's header starts
  uint64_t mdat_size;      // bytes of samples written
  std::vector<LpMp4Track> tracks;
};

// Writes the file type box, room for a large media data header and an empty
// media data header.
bool lp_mp4_begin(LpMp4Writer* writer, LpMemoryFile* file, uint32_t creation_time);
// The new track's index, or -1 for a track the writer cannot describe.
int lp_mp4_add_track(LpMp4Writer* writer, const LpMp4TrackParams& params);
bool lp_mp4_write_sample(LpMp4Writer* writer, int track, const uint8_t* data, size_t size, int64_t pts,
                         int64_t dts, bool key);
// Completes the media data header, puts the movie box in front of the media
// data and appends the writer's identification.
bool lp_mp4_finish(LpMp4Writer* writer);

// A track's duration in milliseconds, the last sample's length estimated from
// the average and the last step; `last_length` receives that length.
int64_t lp_mp4_track_duration(const LpMp4Track& track, int64_t* last_length);
