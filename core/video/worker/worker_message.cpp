/*
 * Turns packet headers, view settings and pictures into bytes and back. Each writer has a reader
 * using the same offsets, so the two must change together. A picture goes out in two steps:
 * planning fills the header and notes where each plane comes from and lands, then either the host
 * or the packing function here copies the rows by that plan. Reading copies no pixels: the picture
 * it gives points into the message. Nothing is kept between calls.
 */
#include "worker_message.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <cstring>

#include "buffer.h"
#include "byte_order.h"

void lp_write_worker_packet_header(const LpWorkerPacketHeader& header, uint8_t* at) {
  lp_put_be32(at, header.pts);
  lp_put_be32(at + 4, header.dts);
  // A key picture that also asks for skipping gives 1 | 2 = 3.
  lp_put_be32(at + 8, (header.key ? kLpWorkerKey : 0) | (header.skip_non_reference ? kLpWorkerSkipNonReference : 0));
  // A negative time survives as two's complement: -5 is written as 0xfffffffb and the reader's
  // cast to int32_t gives -5 again.
  lp_put_be32(at + 12, uint32_t(header.due_in_ms));
}

LpWorkerPacketHeader lp_read_worker_packet_header(const uint8_t* at) {
  uint32_t flags = lp_be32(at + 8);
  return LpWorkerPacketHeader{lp_be32(at), lp_be32(at + 4), (flags & kLpWorkerKey) != 0,
                              (flags & kLpWorkerSkipNonReference) != 0, int32_t(lp_be32(at + 12))};
}

// The reader and the planner both take plane positions from here. For a 640 x 360 luma plane with
// 320 x 180 chroma, luma is 230400 and chroma 57600, so U starts at byte 230436, V at 288036, and
// the message has 345636 bytes. The products are 64-bit because two 32-bit sides can overflow 32
// bits.
LpPictureLayout lp_picture_layout(int format, uint32_t width, uint32_t height) {
  LpPlaneSize chroma = lp_chroma_size(format, int32_t(width), int32_t(height));
  LpPictureLayout layout;
  layout.luma = uint64_t(width) * height;
  layout.chroma = uint64_t(chroma.width) * uint64_t(chroma.height);
  layout.chroma_width = chroma.width;
  layout.chroma_height = chroma.height;
  layout.size = kLpPictureMessageHeader + layout.luma + 2 * layout.chroma;
  return layout;
}

namespace {

// The largest side of an RGBA picture message: no canvas is larger.
constexpr uint32_t kLargestRgbaSide = 16384;

// An RGBA picture laid out for the view: the spare fields say where it goes
// (x and y in one, then width and height) and its rows follow the header.
bool read_rgba_message(const uint8_t* message, int length, uint32_t width, uint32_t height, LpPicture* picture) {
  uint32_t at = lp_be32(message + 12), w = lp_be32(message + 16), h = lp_be32(message + 20);
  // Checked before any narrowing: with both sides at most 16384, a row has at most 65536 bytes and
  // the pixels at most 2^30, so the int32_t casts below hold.
  if (w > kLargestRgbaSide || h > kLargestRgbaSide) return false;
  if (uint64_t(length) < kLpPictureMessageHeader + uint64_t(w) * h * 4) return false;
  *picture = LpPicture{};
  picture->width = int32_t(width);
  picture->height = int32_t(height);
  picture->format = AV_PIX_FMT_RGBA;
  picture->pts = int64_t((uint64_t(lp_be32(message + 24)) << 32) | lp_be32(message + 28));
  picture->decoder_threads = int32_t(lp_be32(message + 32));
  picture->plane_data[0] = const_cast<uint8_t*>(message) + kLpPictureMessageHeader;
  picture->plane_width[0] = int32_t(w * 4);
  picture->plane_height[0] = int32_t(h);
  // Undoes the planner's packing: 0x000a0014 gives x = 10 and y = 20.
  picture->placed[0] = int32_t(at >> 16);
  picture->placed[1] = int32_t(at & 0xffff);
  picture->placed[2] = int32_t(w);
  picture->placed[3] = int32_t(h);
  return true;
}

// The pixel size comes from `placed`, while the common header keeps the picture's own width and
// height. Source rows must lie exactly w * 4 bytes apart, as that is the stride given.
uint64_t plan_rgba_message(const LpPicture& picture, uint8_t* m, LpPlaneCopy planes[3]) {
  auto w = uint32_t(picture.placed[2]), h = uint32_t(picture.placed[3]);
  // Both coordinates must fit 16 bits without a sign; a larger y would spill into x.
  lp_put_be32(m + 12, uint32_t(picture.placed[0]) << 16 | uint32_t(picture.placed[1]));
  lp_put_be32(m + 16, w);
  lp_put_be32(m + 20, h);
  uint64_t size = kLpPictureMessageHeader + uint64_t(w) * h * 4;
  planes[0] = LpPlaneCopy{picture.plane_data[0], int32_t(w * 4), int32_t(w * 4), int32_t(h), kLpPictureMessageHeader};
  // Planes without rows, so that a copier looping over all three does nothing for these.
  planes[1] = planes[2] = LpPlaneCopy{picture.plane_data[0], 0, 0, 0, uint32_t(size)};
  return size;
}

}  // namespace

// On false, `picture` is left untouched. On true its planes lie in `message`, which must outlive
// it; the const_cast only fits the field's type, and writing through it would change the message.
bool lp_read_picture_message(const uint8_t* message, int length, LpPicture* picture) {
  if (length < kLpPictureMessageHeader) return false;
  int format = int(lp_be32(message));
  uint32_t width = lp_be32(message + 4);
  uint32_t height = lp_be32(message + 8);
  if (width == 0 || height == 0 || width > 0x7fffffff || height > 0x7fffffff) return false;
  if (format == AV_PIX_FMT_RGBA) return read_rgba_message(message, length, width, height, picture);
  LpPictureLayout layout = lp_picture_layout(format, width, height);
  if (width == 0 || height == 0 || width > 0x7fffffff || height > 0x7fffffff || uint64_t(length) < layout.size) {
    return false;
  }
  picture->width = int32_t(width);
  picture->height = int32_t(height);
  picture->format = format;
  picture->pts = int64_t((uint64_t(lp_be32(message + 24)) << 32) | lp_be32(message + 28));
  picture->decoder_threads = int32_t(lp_be32(message + 32));
  // An unknown matrix number falls back to BT.709 limited instead of becoming an invalid enum
  // value.
  uint32_t colour = lp_be32(message + 20);
  picture->colour = colour < kLpColourMatrices ? LpColourMatrix(colour) : kLpBt709Limited;
  auto* planes = const_cast<uint8_t*>(message) + kLpPictureMessageHeader;
  picture->plane_data[0] = planes;
  picture->plane_data[1] = planes + layout.luma;
  picture->plane_data[2] = planes + layout.luma + layout.chroma;
  picture->plane_width[0] = int32_t(width);
  picture->plane_width[1] = picture->plane_width[2] = layout.chroma_width;
  picture->plane_height[0] = int32_t(height);
  picture->plane_height[1] = picture->plane_height[2] = layout.chroma_height;
  return true;
}

uint64_t lp_plan_picture_message(const LpPicture& picture, uint8_t* m, LpPlaneCopy planes[3]) {
  auto width = uint32_t(picture.width);
  auto height = uint32_t(picture.height);
  LpPictureLayout layout = lp_picture_layout(picture.format, width, height);
  lp_put_be32(m, uint32_t(picture.format));
  lp_put_be32(m + 4, width);
  lp_put_be32(m + 8, height);
  // The shift is done unsigned, so a negative pts splits cleanly: -1 becomes two words of
  // 0xffffffff, which the reader joins to -1.
  lp_put_be32(m + 24, uint32_t(uint64_t(picture.pts) >> 32));
  lp_put_be32(m + 28, uint32_t(picture.pts));
  lp_put_be32(m + 32, uint32_t(picture.decoder_threads));
  if (picture.format == AV_PIX_FMT_RGBA) return plan_rgba_message(picture, m, planes);
  lp_put_be32(m + 12, uint32_t(layout.chroma_width));   // spare fields: the chroma plane's size,
  lp_put_be32(m + 16, uint32_t(layout.chroma_height));  // for whoever reads the message by eye
  lp_put_be32(m + 20, uint32_t(picture.colour));
  for (int i = 0; i < 3; i++) {
    planes[i].data = picture.plane_data[i];
    // The stride steps through the source, padding included; the width below is what the message
    // keeps of each row.
    planes[i].stride = picture.plane_width[i];
    planes[i].width = i ? layout.chroma_width : picture.width;
    planes[i].rows = i ? layout.chroma_height : picture.height;
  }
  planes[0].offset = kLpPictureMessageHeader;
  planes[1].offset = uint32_t(kLpPictureMessageHeader + layout.luma);
  planes[2].offset = uint32_t(kLpPictureMessageHeader + layout.luma + layout.chroma);
  return layout.size;
}

int64_t lp_pack_picture_message(const LpPicture& picture, uint8_t** data, size_t* capacity) {
  uint8_t header[kLpPictureMessageHeader] = {};
  LpPlaneCopy planes[3];
  uint64_t size = lp_plan_picture_message(picture, header, planes);
  // The header is planned in a local array first because the size must be known before the buffer
  // can grow. Growing may move the buffer, so `*data` is read only afterwards, and the picture's
  // planes must not lie in it.
  if (!lp_reserve(data, capacity, size_t(size))) return -1;
  uint8_t* message = *data;
  std::memcpy(message, header, sizeof header);
  for (const LpPlaneCopy& plane : planes) {
    for (int32_t row = 0; row < plane.rows; row++) {
      // With a width of 320 and a stride of 384, row 2 is read 768 bytes into the source and
      // written 640 bytes into the plane.
      std::memcpy(message + plane.offset + uint64_t(row) * uint64_t(plane.width),
                  plane.data + int64_t(row) * plane.stride, size_t(plane.width));
    }
  }
  return int64_t(size);
}

namespace {

// Copying the bits avoids both rounding and an aliasing violation: 1.0 travels as 0x3f800000.
void put_be_float(uint8_t* at, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  lp_put_be32(at, bits);
}

float be_float(const uint8_t* at) {
  uint32_t bits = lp_be32(at);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

void lp_write_view_message(const LpViewLayout& view, bool redraw, uint8_t* m) {
  lp_put_be32(m, uint32_t(view.canvas_width));
  lp_put_be32(m + 4, uint32_t(view.canvas_height));
  lp_put_be32(m + 8, uint32_t(view.scale_mode));
  lp_put_be32(m + 12, uint32_t(view.rotation));
  for (int i = 0; i < 3; i++) put_be_float(m + 16 + 4 * i, view.zoom[i]);
  lp_put_be32(m + 28, redraw ? 1 : 0);
}

// Reads 32 bytes without a length check, so the caller must check first, as lp_worker_set_view
// does.
LpViewLayout lp_read_view_message(const uint8_t* m, bool* redraw) {
  *redraw = lp_be32(m + 28) != 0;
  // The values are matched to LpViewLayout's fields by position, so reordering that struct would
  // silently swap them.
  return LpViewLayout{int32_t(lp_be32(m)), int32_t(lp_be32(m + 4)), int32_t(lp_be32(m + 8)), int32_t(lp_be32(m + 12)),
                      {be_float(m + 16), be_float(m + 20), be_float(m + 24)}};
}
