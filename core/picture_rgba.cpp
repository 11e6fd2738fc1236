#include "picture_rgba.h"

#include <cstring>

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
const Coefficients kMatrices[4] = {
    {16, fixed(1.164), fixed(1.793), fixed(0.213), fixed(0.533), fixed(2.112)},      // BT.709 limited (the shader's)
    {16, fixed(1.164), fixed(1.596), fixed(0.391), fixed(0.813), fixed(2.018)},      // BT.601 limited
    {0, kOne, fixed(1.5748), fixed(0.1873), fixed(0.4681), fixed(1.8556)},           // BT.709 full
    {0, kOne, fixed(1.402), fixed(0.344136), fixed(0.714136), fixed(1.772)},         // BT.601 full
};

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
  const Coefficients& k = kMatrices[matrix & 3];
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
