/*
 * Turns an FFmpeg frame into a picture record of three 8-bit planes plus a colour matrix. A frame
 * already in such a layout is passed on by pointer, so its planes live only as long as the frame's
 * data. Other accepted layouts are unpacked, component by component, into the caller's buffer,
 * which the next converted frame overwrites. The colour is worked out first and in the same way on
 * both paths.
 */
#include "picture_convert.h"

#include "buffer.h"

#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

bool is_8bit_planar_yuv(int format) {
  switch (format) {
    case AV_PIX_FMT_YUV420P: case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUV422P: case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUV444P: case AV_PIX_FMT_YUVJ444P:
      return true;
    default:
      return false;
  }
}

bool reserve(LpConvertBuffer* buffer, size_t size) { return lp_reserve(&buffer->data, &buffer->capacity, size); }

bool is_full_range_format(int format) {
  return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
         format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
}

}  // namespace

LpColourMatrix lp_colour_matrix(int matrix, bool full, int height) {
  switch (matrix) {
    case AVCOL_SPC_BT709:
      return full ? kLpBt709Full : kLpBt709Limited;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_FCC:
      return full ? kLpBt601Full : kLpBt601Limited;
    case AVCOL_SPC_BT2020_NCL:
      return full ? kLpBt2020Full : kLpBt2020Limited;
    // Constant-luminance BT.2020 lands here too, so height decides: 2160 lines give BT.709, 576
    // give BT.601.
    default:  // unspecified, or a matrix drawn as the nearest of these
      if (height < 720) return full ? kLpBt601Full : kLpBt601Limited;
      return full ? kLpBt709Full : kLpBt709Limited;
  }
}

LpColourMatrix lp_frame_colour(const AVFrame* frame) {
  // Either sign is enough: a yuvj420p frame with unspecified range still counts as full.
  bool full = frame->color_range == AVCOL_RANGE_JPEG || is_full_range_format(frame->format);
  return lp_colour_matrix(frame->colorspace, full, frame->height);
}

// On false, size, time and colour in `out` are already overwritten, but its format and planes are
// not.
bool lp_picture_from_frame(const AVFrame* frame, LpConvertBuffer* buffer, LpPicture* out) {
  out->width = frame->width;
  out->height = frame->height;
  out->pts = frame->pts;
  out->colour = lp_frame_colour(frame);
  if (is_8bit_planar_yuv(frame->format)) {
    out->format = frame->format;
    for (int i = 0; i < 3; i++) {
      // The line size may include padding, so readers must take the visible width from
      // `out->width`.
      out->plane_width[i] = frame->linesize[i];
      out->plane_height[i] = i == 0 ? frame->height : lp_chroma_size(frame->format, frame->width, frame->height).height;
      out->plane_data[i] = frame->data[i];
    }
    return true;
  }

  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
  if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_PAL)) ||
      desc->comp[0].depth > 16 || frame->width <= 0 || frame->height <= 0) {
    return false;
  }
  bool gray = desc->nb_components == 1;
  // Gray is given 4:2:0 chroma.
  int sub_w = gray ? 1 : desc->log2_chroma_w;
  int sub_h = gray ? 1 : desc->log2_chroma_h;
  if (sub_w > 1 || sub_h > 1 || (sub_w == 0 && sub_h == 1)) return false;  // no 4:1:1 or 4:4:0 layouts
  int format = sub_w == 0 ? AV_PIX_FMT_YUV444P : sub_h == 0 ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_YUV420P;

  int w = frame->width;
  int h = frame->height;
  LpPlaneSize chroma = lp_chroma_size(format, w, h);
  int cw = chroma.width;
  int ch = chroma.height;
  // Planes are packed without padding: 5 x 3 in 4:2:0 needs 15 + 2 * 6 = 27 bytes, with planes at
  // 0, 15 and 21. The pointers are taken after reserving, since that call can replace `data`.
  if (!reserve(buffer, size_t(w) * h + 2 * size_t(cw) * ch)) return false;
  uint8_t* planes[3] = {buffer->data, buffer->data + size_t(w) * h, buffer->data + size_t(w) * h + size_t(cw) * ch};

  // Copies component `c` of the frame into an 8-bit plane of pw x ph.
  auto copy_component = [&](int c, uint8_t* dst, int pw, int ph) {
    const AVComponentDescriptor& comp = desc->comp[c];
    // Drops the bits below the top eight: 10 bits stored low shift by 2 (1023 becomes 255), while
    // P010, stored 6 bits up, shifts by 8.
    int shift = comp.depth - 8 + comp.shift;
    for (int y = 0; y < ph; y++) {
      const uint8_t* row = frame->data[comp.plane] + size_t(y) * frame->linesize[comp.plane] + comp.offset;
      for (int x = 0; x < pw; x++) {
        const uint8_t* at = row + size_t(x) * comp.step;
        // Low byte first, which holds because big-endian formats were refused above.
        unsigned value = comp.depth > 8 ? unsigned(at[0] | (at[1] << 8)) : at[0];
        dst[size_t(y) * pw + x] = uint8_t(shift >= 0 ? (value >> shift) & 0xff : value);
      }
    }
  };
  copy_component(0, planes[0], w, h);
  if (gray) {
    // 128 is zero chroma; one call fills both planes because they are adjacent.
    std::memset(planes[1], 128, 2 * size_t(cw) * ch);
  } else {
    copy_component(1, planes[1], cw, ch);
    copy_component(2, planes[2], cw, ch);
  }
  out->format = format;
  int widths[3] = {w, cw, cw};
  int heights[3] = {h, ch, ch};
  for (int i = 0; i < 3; i++) {
    out->plane_width[i] = widths[i];
    out->plane_height[i] = heights[i];
    out->plane_data[i] = planes[i];
  }
  return true;
}

void lp_convert_buffer_free(LpConvertBuffer* buffer) {
  std::free(buffer->data);
  // Clearing both fields makes a second call harmless.
  buffer->data = nullptr;
  buffer->capacity = 0;
}
