#include "picture_rgba.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "buffer.h"
#include "exports.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

// Coefficients with 13 fraction bits: R = y*Y' + rv*V', G = y*Y' - gu*U' - gv*V',
// B = y*Y' + bu*U', where Y' = Y - offset and U', V' = U - 128, V - 128.
struct Coefficients {
  int32_t offset, y, rv, gu, gv, bu;
};
constexpr int kShift = 13;
constexpr int32_t kOne = 1 << kShift;
constexpr int32_t fixed(double v) { return int32_t(v * kOne + 0.5); }

Coefficients fixed_coefficients(int matrix) {
  const LpColourCoefficients& c = lp_colour_coefficients(matrix);
  return Coefficients{c.offset, fixed(c.y), fixed(c.rv), fixed(c.gu), fixed(c.gv), fixed(c.bu)};
}

// Made once from the shared table.
const Coefficients& coefficients(LpColourMatrix matrix) {
  static const Coefficients kMatrices[kLpColourMatrices] = {fixed_coefficients(0), fixed_coefficients(1),
                                                            fixed_coefficients(2), fixed_coefficients(3),
                                                            fixed_coefficients(4), fixed_coefficients(5)};
  return kMatrices[matrix >= 0 && matrix < kLpColourMatrices ? matrix : kLpBt709Limited];
}

struct Subsampling {
  int x, y;  // chroma columns and rows are luma's shifted right by these
};

Subsampling subsampling(int format) {
  switch (format) {
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P:
      return {0, 0};
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
      return {1, 0};
    default:
      return {1, 1};
  }
}

inline uint8_t clamp(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

inline void pixel(const Coefficients& k, int32_t y, int32_t u, int32_t v, uint8_t* out) {
  int32_t luma = (y - k.offset) * k.y + (1 << (kShift - 1));
  u -= 128;
  v -= 128;
  out[0] = clamp((luma + k.rv * v) >> kShift);
  out[1] = clamp((luma - k.gu * u - k.gv * v) >> kShift);
  out[2] = clamp((luma + k.bu * u) >> kShift);
  out[3] = 255;
}

// One row, pixel by pixel, from column `from` on.
void row_scalar(const Coefficients& k, const uint8_t* y, const uint8_t* u, const uint8_t* v, int sx, int from,
                int width, uint8_t* out) {
  for (int x = from; x < width; x++) pixel(k, y[x], u[x >> sx], v[x >> sx], out + size_t(x) * 4);
}

// Eight pixels at a time in 32-bit lanes (WebAssembly SIMD or the machine's
// own vectors); the arithmetic is the scalar one, lane by lane.
typedef int32_t I32x4 __attribute__((vector_size(16)));

inline I32x4 clamp(I32x4 v) {
  v = v < 0 ? I32x4{0, 0, 0, 0} : v;
  return v > 255 ? I32x4{255, 255, 255, 255} : v;
}

inline void four(const Coefficients& k, I32x4 y, I32x4 u, I32x4 v, uint8_t* out) {
  I32x4 luma = (y - k.offset) * k.y + (1 << (kShift - 1));
  u -= 128;
  v -= 128;
  I32x4 r = clamp((luma + k.rv * v) >> kShift);
  I32x4 g = clamp((luma - k.gu * u - k.gv * v) >> kShift);
  I32x4 b = clamp((luma + k.bu * u) >> kShift);
  I32x4 rgba = r | (g << 8) | (b << 16) | int32_t(0xff000000u);  // bytes R, G, B, A in memory
  std::memcpy(out, &rgba, 16);
}

inline I32x4 widen(const uint8_t* p) { return I32x4{p[0], p[1], p[2], p[3]}; }

void row_vector(const Coefficients& k, const uint8_t* y, const uint8_t* u, const uint8_t* v, int sx, int width,
                uint8_t* out) {
  int x = 0;
  if (sx == 1) {
    for (; x + 8 <= width; x += 8) {
      I32x4 cu = widen(u + x / 2), cv = widen(v + x / 2);
      four(k, widen(y + x), __builtin_shufflevector(cu, cu, 0, 0, 1, 1), __builtin_shufflevector(cv, cv, 0, 0, 1, 1),
           out + size_t(x) * 4);
      four(k, widen(y + x + 4), __builtin_shufflevector(cu, cu, 2, 2, 3, 3),
           __builtin_shufflevector(cv, cv, 2, 2, 3, 3), out + size_t(x + 4) * 4);
    }
  } else {
    for (; x + 4 <= width; x += 4) four(k, widen(y + x), widen(u + x), widen(v + x), out + size_t(x) * 4);
  }
  row_scalar(k, y, u, v, sx, x, width, out);
}

template <typename Row>
void convert(const LpPicture* p, LpColourMatrix matrix, uint8_t* out, Row row) {
  const Coefficients& k = coefficients(matrix);
  Subsampling s = subsampling(p->format);
  for (int line = 0; line < p->height; line++) {
    int chroma = line >> s.y;
    row(k, p->plane_data[0] + size_t(line) * size_t(p->plane_width[0]),
        p->plane_data[1] + size_t(chroma) * size_t(p->plane_width[1]),
        p->plane_data[2] + size_t(chroma) * size_t(p->plane_width[2]), s.x, p->width,
        out + size_t(line) * size_t(p->width) * 4);
  }
}

}  // namespace

void lp_picture_to_rgba(const LpPicture* p, LpColourMatrix matrix, uint8_t* out) {
  convert(p, matrix, out, row_vector);
}

void lp_picture_to_rgba_scalar(const LpPicture* p, LpColourMatrix matrix, uint8_t* out) {
  convert(p, matrix, out, [](const Coefficients& k, const uint8_t* y, const uint8_t* u, const uint8_t* v, int sx,
                             int width, uint8_t* row) { row_scalar(k, y, u, v, sx, 0, width, row); });
}

namespace {

// Where the quad's texture coordinates lie at canvas pixel centres:
// s = s0 + sx * column + sy * row, and the same for t.
struct Mapping {
  double s0, sx, sy, t0, tx, ty;
  double left, right, top, bottom;  // the quad's edges in canvas pixels
};

Mapping map_view(const LpViewLayout& view, const LpPicture& picture) {
  float v[16];
  lp_compose_quad(view, picture.width, picture.height, picture.plane_width[0], v);
  // Corners BL, BR, TL, TR; clip space x grows rightwards, y upwards.
  const float* bl = v;
  const float* br = v + 4;
  const float* tl = v + 8;
  Mapping m;
  m.left = (tl[0] + 1) / 2 * view.canvas_width;
  m.right = (br[0] + 1) / 2 * view.canvas_width;
  m.top = (1 - tl[1]) / 2 * view.canvas_height;
  m.bottom = (1 - bl[1]) / 2 * view.canvas_height;
  double w = m.right - m.left, h = m.bottom - m.top;
  m.sx = (br[2] - bl[2]) / w;
  m.tx = (br[3] - bl[3]) / w;
  m.sy = (bl[2] - tl[2]) / h;
  m.ty = (bl[3] - tl[3]) / h;
  m.s0 = tl[2] + (0.5 - m.left) * m.sx + (0.5 - m.top) * m.sy;
  m.t0 = tl[3] + (0.5 - m.left) * m.tx + (0.5 - m.top) * m.ty;
  return m;
}

// Bilinear taps along one axis: the two neighbouring texels (clamped to the
// plane's visible extent) and the second one's weight in 1/128.
struct Taps {
  int32_t a, b, w;
};
constexpr int kWeightBits = 7;
constexpr int kWeightOne = 1 << kWeightBits;

// Taps at texture coordinates c0 + step * i over a plane `texels` long that
// shows `visible` of them (the rest is row padding).
void make_taps(double c0, double step, int count, int texels, int visible, Taps* out) {
  for (int i = 0; i < count; i++) {
    double position = (c0 + step * i) * texels - 0.5;
    double below = std::floor(position);
    int a = int(below);
    int w = int((position - below) * kWeightOne + 0.5);
    if (w == kWeightOne) {
      a++;
      w = 0;
    }
    int b = a + 1;
    a = a < 0 ? 0 : a >= visible ? visible - 1 : a;
    b = b < 0 ? 0 : b >= visible ? visible - 1 : b;
    out[i] = Taps{a, b, w};
  }
}

// Not "lerp": C++20 <math.h> puts std::lerp (floating point) in the global
// namespace, and a call outside this namespace could pick it.
inline int32_t mix(int32_t a, int32_t b, int32_t w) { return a + (((b - a) * w + kWeightOne / 2) >> kWeightBits); }

typedef int16_t I16x8 __attribute__((vector_size(16)));
typedef uint8_t U8x8 __attribute__((vector_size(8)));

// One row between two source rows, over columns [from, to): eight at a time.
void blend_rows(const uint8_t* upper, const uint8_t* lower, int w, int from, int to, uint8_t* out) {
  int x = from;
  if (w == 0) {
    std::memcpy(out + from, upper + from, size_t(to - from));
    return;
  }
  for (; x + 8 <= to; x += 8) {
    U8x8 u8, l8;
    std::memcpy(&u8, upper + x, 8);
    std::memcpy(&l8, lower + x, 8);
    I16x8 u = __builtin_convertvector(u8, I16x8);
    I16x8 l = __builtin_convertvector(l8, I16x8);
    I16x8 r = u + (((l - u) * int16_t(w) + int16_t(kWeightOne / 2)) >> kWeightBits);
    U8x8 r8 = __builtin_convertvector(r, U8x8);
    std::memcpy(out + x, &r8, 8);
  }
  for (; x < to; x++) out[x] = uint8_t(mix(upper[x], lower[x], w));
}

// One plane's samples along a canvas row, rows already blended into `line`.
void sample_columns(const uint8_t* line, const Taps* columns, int count, uint8_t* out) {
  for (int i = 0; i < count; i++) {
    const Taps& c = columns[i];
    out[i] = uint8_t(c.w ? mix(line[c.a], line[c.b], c.w) : line[c.a]);
  }
}

struct PlaneView {
  const uint8_t* data;
  int32_t stride, texels_wide, texels_high, visible_wide, visible_high;
};

}  // namespace

LpCanvasRect lp_view_rect(const LpViewLayout& view, const LpPicture& picture) {
  LpCanvasRect rect{0, 0, 0, 0};
  if (picture.width <= 0 || picture.height <= 0 || view.canvas_width <= 0 || view.canvas_height <= 0) return rect;
  Mapping m = map_view(view, picture);
  // The pixels whose centres lie on the quad.
  auto first = [](double edge) { return int(std::ceil(edge - 0.5)); };
  auto past = [](double edge) { return int(std::floor(edge - 0.5)) + 1; };
  int x0 = std::max(0, first(m.left)), x1 = std::min(view.canvas_width, past(m.right));
  int y0 = std::max(0, first(m.top)), y1 = std::min(view.canvas_height, past(m.bottom));
  if (x1 <= x0 || y1 <= y0) return rect;
  return LpCanvasRect{x0, y0, x1 - x0, y1 - y0};
}

void lp_picture_to_view_rgba(const LpPicture* p, const LpViewLayout& view, LpColourMatrix matrix,
                             const LpCanvasRect& rect, uint8_t* out) {
  if (rect.width <= 0 || rect.height <= 0) return;
  const Coefficients& k = coefficients(matrix);
  Mapping m = map_view(view, *p);
  PlaneView planes[3];
  LpPlaneSize chroma = lp_chroma_size(p->format, p->width, p->height);
  for (int i = 0; i < 3; i++) {
    LpPlaneSize shown = i ? chroma : LpPlaneSize{p->width, p->height};
    planes[i] = PlaneView{p->plane_data[i], p->plane_width[i], p->plane_width[i], p->plane_height[i],
                          std::max(1, shown.width), std::max(1, std::min(p->plane_height[i], shown.height))};
  }
  // The canvas rows follow t and its columns s (rotation 0 or 180), or the
  // other way round (90 or 270).
  bool turned = m.sx == 0;
  int across = rect.width, down = rect.height;
  double s_first = m.s0 + m.sx * rect.x + m.sy * rect.y;
  double t_first = m.t0 + m.tx * rect.x + m.ty * rect.y;
  std::vector<Taps> column_taps[3], row_taps[3];
  for (int i = 0; i < 3; i++) {
    const PlaneView& plane = planes[i];
    column_taps[i].resize(size_t(turned ? down : across));
    row_taps[i].resize(size_t(turned ? across : down));
    make_taps(s_first, turned ? m.sy : m.sx, int(column_taps[i].size()), plane.texels_wide, plane.visible_wide,
              column_taps[i].data());
    make_taps(t_first, turned ? m.tx : m.ty, int(row_taps[i].size()), plane.texels_high, plane.visible_high,
              row_taps[i].data());
  }
  std::vector<uint8_t> samples(size_t(across) * 3);
  uint8_t* sampled[3] = {samples.data(), samples.data() + across, samples.data() + 2 * across};
  if (!turned) {
    std::vector<uint8_t> blended(size_t(p->plane_width[0]));
    for (int line = 0; line < down; line++) {
      for (int i = 0; i < 3; i++) {
        const PlaneView& plane = planes[i];
        const Taps& row = row_taps[i][size_t(line)];
        const std::vector<Taps>& columns = column_taps[i];
        int from = std::min(columns.front().a, columns.back().a);
        int to = std::max(columns.front().b, columns.back().b) + 1;
        blend_rows(plane.data + size_t(row.a) * size_t(plane.stride), plane.data + size_t(row.b) * size_t(plane.stride),
                   row.w, from, to, blended.data());
        sample_columns(blended.data(), columns.data(), across, sampled[i]);
      }
      row_vector(k, sampled[0], sampled[1], sampled[2], 0, across, out + size_t(line) * size_t(across) * 4);
    }
    return;
  }
  // Turned a quarter: a canvas row runs down a column of the picture.
  for (int line = 0; line < down; line++) {
    for (int i = 0; i < 3; i++) {
      const PlaneView& plane = planes[i];
      const Taps& column = column_taps[i][size_t(line)];
      for (int x = 0; x < across; x++) {
        const Taps& row = row_taps[i][size_t(x)];
        const uint8_t* upper = plane.data + size_t(row.a) * size_t(plane.stride);
        const uint8_t* lower = plane.data + size_t(row.b) * size_t(plane.stride);
        int32_t top = mix(upper[column.a], upper[column.b], column.w);
        int32_t bottom = mix(lower[column.a], lower[column.b], column.w);
        sampled[i][x] = uint8_t(mix(top, bottom, row.w));
      }
    }
    row_vector(k, sampled[0], sampled[1], sampled[2], 0, across, out + size_t(line) * size_t(across) * 4);
  }
}

LpViewLayout lp_whole_view(const LpPicture& picture) { return LpViewLayout{picture.width, picture.height, 0, 0, {0, 0, 0}}; }

bool lp_picture_for_view(const LpPicture& picture, const LpViewLayout& view, LpConvertBuffer* buffer,
                         LpPicture* rgba) {
  LpCanvasRect rect = lp_view_rect(view, picture);
  if (!lp_reserve(&buffer->data, &buffer->capacity, size_t(rect.width) * size_t(rect.height) * 4)) return false;
  lp_picture_to_view_rgba(&picture, view, picture.colour, rect, buffer->data);
  *rgba = LpPicture{};
  rgba->width = picture.width;
  rgba->height = picture.height;
  rgba->format = AV_PIX_FMT_RGBA;
  rgba->pts = picture.pts;
  rgba->decoder_threads = picture.decoder_threads;
  rgba->colour = picture.colour;
  rgba->plane_data[0] = buffer->data;
  std::memcpy(rgba->placed, &rect, sizeof rgba->placed);
  return true;
}

// A picture decoded by the web view (its planes copied into core memory: each
// plane's offset and row length in `layout`) as RGBA of `out_width` x
// `out_height`, the picture stretched over it, in `colour` (an LpColourMatrix,
// as the web view's frame names it). 0, or -1 for sizes out of range.
LP_EXPORT int lp_convert_planes(const uint8_t* planes, const int32_t* layout, int32_t format, int32_t width,
                                int32_t height, int32_t out_width, int32_t out_height, uint8_t* out, int32_t colour) {
  if (width <= 0 || height <= 0 || out_width <= 0 || out_height <= 0) return -1;
  LpPicture picture{};
  picture.width = width;
  picture.height = height;
  picture.format = format;
  LpPlaneSize chroma = lp_chroma_size(format, width, height);
  for (int i = 0; i < 3; i++) {
    picture.plane_data[i] = const_cast<uint8_t*>(planes) + layout[i * 2];
    picture.plane_width[i] = layout[i * 2 + 1];
    picture.plane_height[i] = i ? chroma.height : height;
  }
  if (picture.plane_width[0] < width || picture.plane_width[1] < chroma.width) return -1;
  LpViewLayout view{out_width, out_height, 0, 0, {0, 0, 0}};
  picture.colour = colour >= 0 && colour < kLpColourMatrices ? LpColourMatrix(colour) : kLpBt709Limited;
  lp_picture_to_view_rgba(&picture, view, picture.colour, lp_view_rect(view, picture), out);
  return 0;
}
