// The video worker's byte formats: the 16-byte header in front of each access
// unit sent to decode_video_frame, and the picture message of its reply.
// Every field is big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "picture.h"
#include "picture_layout.h"

constexpr int kLpWorkerPacketHeader = 16;    // pts u32, dts u32, flags u32 (below), due in ms i32
constexpr uint32_t kLpWorkerKey = 1;
constexpr uint32_t kLpWorkerSkipNonReference = 2;  // the decoder skips pictures no other refers to

// The header in front of an access unit sent to decode_video_frame.
struct LpWorkerPacketHeader {
  uint32_t pts;
  uint32_t dts;
  bool key;
  bool skip_non_reference;
  // Milliseconds from the sending until the packet's picture is to be shown
  // (negative: it is late already), for whoever schedules several decoders;
  // the decoder itself does not need it.
  int32_t due_in_ms;
};
void lp_write_worker_packet_header(const LpWorkerPacketHeader& header, uint8_t* at);
LpWorkerPacketHeader lp_read_worker_packet_header(const uint8_t* at);
// A picture message's header: format, width, height, 3 fields whose use the
// format decides (for YUV: chroma width and height, then the LpColourMatrix),
// pts i64, and the frame threads of the worker's decoder.
constexpr int kLpPictureMessageHeader = 36;
// set_view: canvas width, height, scale mode, rotation, zoom s, t, level (the
// bits of 32-bit floats), and 1 to have the last picture drawn again.
constexpr int kLpWorkerViewMessage = 32;

// Where the planes of a picture message lie: the luma plane of W × H bytes,
// then U at `luma`, V at `luma + chroma`; each chroma plane has rows of
// `chroma_width` bytes, `chroma_height` of them.
struct LpPictureLayout {
  uint64_t luma;
  uint64_t chroma;
  int32_t chroma_width;
  int32_t chroma_height;
  uint64_t size;  // the whole message
};

LpPictureLayout lp_picture_layout(int format, uint32_t width, uint32_t height);
// The picture a message holds, its planes pointing into the message; false
// for a message too short for what its header claims. A message of format
// AV_PIX_FMT_RGBA holds a picture already laid out for the view (LpPicture's
// `placed`): its header's spare fields say where it goes.
bool lp_read_picture_message(const uint8_t* message, int length, LpPicture* picture);
// Where a picture message's planes (rows packed without padding) come from,
// for the host, which packs them straight into the buffer it sends:
// per plane the address of its first row, the bytes from row to row, the
// bytes of a row the message keeps, the rows, and where in the message the
// plane begins.
struct LpPlaneCopy {
  const uint8_t* data;  // 4 bytes in WebAssembly: the host reads five i32 per plane
  int32_t stride;
  int32_t width;
  int32_t rows;
  uint32_t offset;
};
// The header alone into `header` (kLpPictureMessageHeader bytes) and the
// planes' sources into `planes`; returns the whole message's size.
uint64_t lp_plan_picture_message(const LpPicture& picture, uint8_t* header, LpPlaneCopy planes[3]);
// The whole message of a picture, as lp_plan_picture_message lays it out,
// into `*data`, grown to its size as needed (`*capacity` bytes); returns
// the size, or -1 when memory ran out.
int64_t lp_pack_picture_message(const LpPicture& picture, uint8_t** data, size_t* capacity);

// The set_view message (kLpWorkerViewMessage bytes) for a view, and back.
void lp_write_view_message(const LpViewLayout& view, bool redraw, uint8_t* message);
LpViewLayout lp_read_view_message(const uint8_t* message, bool* redraw);
