// The FLV reader: cuts a byte stream, delivered in chunks cut anywhere, into tags
// and checks each tag against the previous-tag-size field that follows it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stream_format.h"

enum LpReaderState : int32_t {
  LP_READ_FILE_HEADER = 0,
  LP_READ_TAG_HEADER = 1,
  LP_READ_TAG_DATA = 2,
  LP_READ_PREVIOUS_TAG_SIZE = 3,
  LP_READ_NOT_FLV = 4,  // the stream did not begin with an FLV header: nothing more is read
};

struct LpFlvReader {
  int32_t state;
  uint8_t header[11];  // the 9-byte file header or an 11-byte tag header
  int32_t header_count;
  uint8_t* data;  // current tag's data; owned, only grows
  uint32_t capacity;
  int32_t data_count;
  int32_t tag_type;
  int32_t data_size;
  uint32_t timestamp;
  uint8_t previous_size_bytes[4];
  int32_t previous_size_count;
  uint32_t previous_tag_size;
  bool have_tag;     // a tag header was read since the file header
  bool discarding;   // the current tag did not fit in memory; its bytes are skipped

  // Streams joined in one connection: a relay that restarts its output, or two
  // recordings sent one after the other, sends a new file header where a tag
  // was due. Reading starts again from it, and the new stream's timestamps,
  // which begin on a clock of their own, are moved to follow on from the
  // latest timestamp read before it, so everything downstream sees one time line.
  uint32_t timestamp_shift;  // added to every tag's timestamp (modulo 2^32)
  uint32_t latest_timestamp;  // the latest timestamp handed on, shifted
  bool have_timestamp;        // a tag was handed on since the reset
  bool shift_pending;         // a new file header came: the next tag sets the shift
  uint32_t restarts;          // file headers read since the reset, after the first
};

// Receives each complete, checked tag; a result below -1000 stops the chunk.
typedef int (*LpTagSink)(void* user, int type, uint8_t* data, uint32_t size, uint32_t timestamp);

constexpr uint32_t kLpTagBufferInitial = 2097152;

bool lp_flv_reader_init(LpFlvReader* reader, uint32_t capacity);
void lp_flv_reader_reset(LpFlvReader* reader);
void lp_flv_reader_free(LpFlvReader* reader);
// Feeds `length` bytes; returns 0, the first sink result below -1000, or
// kLpNotFlvStream once when the stream does not begin with "FLV". A file
// header ("FLV", version 1) where a tag header was due starts reading again
// from it (`restarts` counts them).
int lp_flv_read(LpFlvReader* reader, const uint8_t* bytes, size_t length, LpTagSink sink,
                void* user);
