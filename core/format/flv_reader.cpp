#include "flv_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "byte_order.h"

namespace {


// Copies what the current field still needs; returns bytes taken.
size_t gather(uint8_t* field, int32_t* count, int32_t need, const uint8_t* bytes, size_t length) {
  // Needs *count <= need, or the subtraction wraps. With 4 of 11 header bytes held and 20
  // arriving, it takes 7.
  size_t take = std::min<size_t>(length, size_t(need - *count));
  std::memcpy(field + *count, bytes, take);
  *count += int32_t(take);
  return take;
}

constexpr uint8_t kFileSignature[4] = {'F', 'L', 'V', 1};  // signature and version
constexpr int32_t kFileHeaderSize = 9;

// A tag header whose first bytes are a file header's: no tag type starts with
// 'F' (0x46), so these 11 bytes are a new stream's file header and the first
// two bytes of its PreviousTagSize0.
bool is_file_header(const uint8_t* header) { return std::memcmp(header, kFileSignature, 4) == 0; }

// The next tag's timestamp on the reader's one time line: after a new file
// header the stream's own clock is moved to begin one millisecond after the
// latest timestamp handed on, so every tag of it comes after every tag before it.
uint32_t shifted_timestamp(LpFlvReader* r, uint32_t raw) {
  if (r->shift_pending && r->have_timestamp) r->timestamp_shift = r->latest_timestamp + 1 - raw;
  r->shift_pending = false;
  return raw + r->timestamp_shift;
}

// Notes a tag's timestamp as handed on (wrapping at 2^32 as FLV's does).
void note_timestamp(LpFlvReader* r, uint32_t ts) {
  if (!r->have_timestamp || int32_t(ts - r->latest_timestamp) > 0) r->latest_timestamp = ts;
  r->have_timestamp = true;
}

bool grow(LpFlvReader* reader, uint32_t size) {
  uint64_t want = uint64_t(size) * 2;
  // A failed realloc leaves the old block in place, so data and capacity still agree for later,
  // smaller tags.
  auto* bigger = static_cast<uint8_t*>(std::realloc(reader->data, want));
  if (!bigger) return false;
  reader->data = bigger;
  reader->capacity = uint32_t(want);
  return true;
}

}  // namespace

bool lp_flv_reader_init(LpFlvReader* reader, uint32_t capacity) {
  std::memset(reader, 0, sizeof *reader);
  reader->data = static_cast<uint8_t*>(std::malloc(capacity));
  if (!reader->data) return false;
  reader->capacity = capacity;
  return true;
}

void lp_flv_reader_reset(LpFlvReader* reader) {
  reader->state = LP_READ_FILE_HEADER;
  reader->header_count = 0;
  reader->data_count = 0;
  reader->previous_size_count = 0;
  reader->tag_type = 0;
  reader->data_size = 0;
  reader->timestamp = 0;
  reader->previous_tag_size = 0;
  reader->have_tag = false;
  reader->discarding = false;
  reader->timestamp_shift = 0;
  reader->latest_timestamp = 0;
  reader->have_timestamp = false;
  reader->shift_pending = false;
  reader->restarts = 0;
}

void lp_flv_reader_free(LpFlvReader* reader) {
  std::free(reader->data);
  reader->data = nullptr;
  reader->capacity = 0;
}

int lp_flv_read(LpFlvReader* r, const uint8_t* bytes, size_t length, LpTagSink sink, void* user) {
  if (r->state == LP_READ_NOT_FLV) return 0;
  while (length > 0) {
    size_t used = 0;
    switch (r->state) {
      case LP_READ_FILE_HEADER:
        used = gather(r->header, &r->header_count, kFileHeaderSize, bytes, length);
        if (r->header_count == kFileHeaderSize) {
          r->header_count = 0;
          if (std::memcmp(r->header, "FLV", 3) != 0) {
            r->state = LP_READ_NOT_FLV;
            return kLpNotFlvStream;
          }
          r->have_tag = false;
          r->state = LP_READ_PREVIOUS_TAG_SIZE;
        }
        break;

      case LP_READ_TAG_HEADER:
        used = gather(r->header, &r->header_count, 11, bytes, length);
        if (r->header_count == 11 && is_file_header(r->header)) {
          // Starts again as at the first header: its PreviousTagSize0 is half read.
          r->header_count = 0;
          r->previous_size_count = 11 - kFileHeaderSize;
          std::memcpy(r->previous_size_bytes, r->header + kFileHeaderSize, size_t(r->previous_size_count));
          r->have_tag = false;
          r->shift_pending = true;
          r->restarts++;
          r->state = LP_READ_PREVIOUS_TAG_SIZE;
        } else if (r->header_count == 11) {
          r->header_count = 0;
          r->tag_type = r->header[0];
          r->data_size = int32_t(lp_be24(r->header + 1));
          r->timestamp = shifted_timestamp(r, lp_be24(r->header + 4) | (uint32_t(r->header[7]) << 24));
          r->data_count = 0;
          r->have_tag = true;
          r->discarding = uint32_t(r->data_size) > r->capacity && !grow(r, uint32_t(r->data_size));
          r->state = LP_READ_TAG_DATA;
        }
        break;

      case LP_READ_TAG_DATA:
        if (r->discarding) {
          used = std::min<size_t>(length, size_t(r->data_size - r->data_count));
          r->data_count += int32_t(used);
        } else {
          used = gather(r->data, &r->data_count, r->data_size, bytes, length);
        }
        break;

      case LP_READ_PREVIOUS_TAG_SIZE:
        used = gather(r->previous_size_bytes, &r->previous_size_count, 4, bytes, length);
        if (r->previous_size_count == 4) {
          r->previous_size_count = 0;
          r->previous_tag_size = lp_be32(r->previous_size_bytes);
          r->state = LP_READ_TAG_HEADER;
          bool matches = r->have_tag && !r->discarding &&
                         int64_t(r->data_size) == int64_t(r->previous_tag_size) - 11;
          r->have_tag = false;
          if (matches) {
            note_timestamp(r, r->timestamp);
            int result = sink(user, r->tag_type, r->data, uint32_t(r->data_size), r->timestamp);
            if (lp_stops_reading(result)) return result;
          }
        }
        break;
    }
    // A tag's data may be empty, so the data state is left by count, not by bytes.
    if (r->state == LP_READ_TAG_DATA && r->data_count == r->data_size) {
      r->state = LP_READ_PREVIOUS_TAG_SIZE;
    }
    bytes += used;
    length -= used;
  }
  return 0;
}
