// Recording the stream being played into an MP4 file, without decoding: the
// coded frames of the tags become the file's samples, starting at the first
// video key frame. The file is built in memory and handed to the host when
// the recording stops.
#pragma once

#include <cstdint>

#include "memory_file.h"
#include "mp4_writer.h"

struct LpPlayer;

struct LpRecorder {
  bool started;        // a video key frame has arrived; samples are written from then on
  int64_t audio_base;  // milliseconds subtracted from the sample times
  int64_t video_base;
  int audio_track;     // index in the file, negative when the medium has no track
  int video_track;
  int file;            // the host's record handle
  LpMemoryFile memory;
  LpMp4Writer writer;
};

// Ends a recording still open when its player goes away, handing the file over.
void lp_recorder_release(LpPlayer* player);
