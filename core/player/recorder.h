// Recording the stream being played into an MP4 file, without decoding: the
// coded frames of the tags become the file's samples, starting at the first
// video key frame. The file goes to the host as it is written, one fragment
// at a time in pieces of at most 8,192 bytes, so a recording of any length
// holds only the fragment being gathered.
#pragma once

#include <cstdint>

#include "mp4_writer.h"

constexpr int kLpRecordPieceBytes = 8192;

struct LpPlayer;

struct LpRecorder {
  bool started;        // a video key frame has arrived; samples are written from then on
  int64_t audio_base;  // milliseconds subtracted from the sample times
  int64_t video_base;
  int audio_track;     // index in the file, negative when the medium has no track
  int video_track;
  bool wait_for_key;   // a picture was lost (no memory): pictures wait for the next key frame
  int file;            // the host's record handle
  LpMp4Writer writer;
  uint8_t piece[kLpRecordPieceBytes];  // bytes for the host not yet sent
  int piece_size;
};

// Ends a recording still open when its player goes away, handing the file over.
void lp_recorder_release(LpPlayer* player);
