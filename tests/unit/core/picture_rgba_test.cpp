// The YUV-to-RGBA conversion: the vector loop gives the scalar loop's bytes on
// odd sizes, padded rows, every chroma layout and every matrix, and the
// scalar loop gives the colours of the matrices' definitions within one step.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "picture_rgba.h"
#include "test_support.h"

using lp_test::Bytes;

namespace {

struct Planes {
  Bytes data[3];
  LpPicture picture{};
  Planes(int width, int height, int format, int sx, int sy, uint32_t seed) {
    std::mt19937 random(seed);
    picture.width = width;
    picture.height = height;
    picture.format = format;
    for (int i = 0; i < 3; i++) {
      int w = i ? (width + sx) >> sx : width;
      int h = i ? (height + sy) >> sy : height;
      int stride = w + 5;  // rows carry padding past their width
      data[i].resize(size_t(stride) * size_t(h));
      for (auto& b : data[i]) b = uint8_t(random());
      picture.plane_width[i] = stride;
      picture.plane_height[i] = h;
      picture.plane_data[i] = data[i].data();
    }
  }
};

}  // namespace

TEST(PictureRgba, VectorLoopEqualsScalarLoop) {
  struct Case {
    int width, height, format, sx, sy;
  };
  const Case cases[] = {
      {1, 1, AV_PIX_FMT_YUV420P, 1, 1},     {3, 5, AV_PIX_FMT_YUV420P, 1, 1},     {17, 9, AV_PIX_FMT_YUV420P, 1, 1},
      {33, 2, AV_PIX_FMT_YUVJ420P, 1, 1},   {640, 360, AV_PIX_FMT_YUV420P, 1, 1}, {15, 7, AV_PIX_FMT_YUV422P, 1, 0},
      {13, 3, AV_PIX_FMT_YUV444P, 0, 0},    {854, 480, AV_PIX_FMT_YUV420P, 1, 1},
  };
  for (const Case& c : cases) {
    for (LpColourMatrix matrix : {kLpBt709Limited, kLpBt601Limited, kLpBt709Full, kLpBt601Full}) {
      SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " format " << c.format << " matrix " << matrix);
      Planes planes(c.width, c.height, c.format, c.sx, c.sy, uint32_t(c.width * 31 + c.height + matrix));
      Bytes vector(size_t(c.width) * size_t(c.height) * 4, 0), scalar(vector.size(), 1);
      lp_picture_to_rgba(&planes.picture, matrix, vector.data());
      lp_picture_to_rgba_scalar(&planes.picture, matrix, scalar.data());
      ASSERT_EQ(vector, scalar);
    }
  }
}

TEST(PictureRgba, ColoursFollowTheMatrices) {
  // (Y, U, V) -> the matrix's own R, G, B in floating point.
  struct Matrix {
    LpColourMatrix id;
    double offset, y, rv, gu, gv, bu;
  };
  const Matrix matrices[] = {
      {kLpBt709Limited, 16, 1.164, 1.793, 0.213, 0.533, 2.112},
      {kLpBt601Limited, 16, 1.164, 1.596, 0.391, 0.813, 2.018},
      {kLpBt709Full, 0, 1, 1.5748, 0.1873, 0.4681, 1.8556},
      {kLpBt601Full, 0, 1, 1.402, 0.344136, 0.714136, 1.772},
  };
  const uint8_t samples[][3] = {{16, 128, 128}, {235, 128, 128}, {63, 102, 240}, {173, 42, 26}, {32, 240, 118},
                                {210, 16, 146}, {0, 0, 0},       {255, 255, 255}};
  for (const Matrix& m : matrices) {
    for (const auto& s : samples) {
      Planes planes(2, 2, AV_PIX_FMT_YUV420P, 1, 1, 0);
      for (int i = 0; i < 3; i++) std::fill(planes.data[i].begin(), planes.data[i].end(), s[i]);
      Bytes rgba(16);
      lp_picture_to_rgba_scalar(&planes.picture, m.id, rgba.data());
      double y = (s[0] - m.offset) * m.y, u = s[1] - 128.0, v = s[2] - 128.0;
      const double expected[3] = {y + m.rv * v, y - m.gu * u - m.gv * v, y + m.bu * u};
      for (int c = 0; c < 3; c++) {
        double want = std::fmin(255, std::fmax(0, expected[c]));
        EXPECT_LE(std::fabs(rgba[size_t(c)] - want), 1.0) << "matrix " << m.id << " sample " << int(s[0]) << ","
                                                          << int(s[1]) << "," << int(s[2]) << " channel " << c;
      }
      EXPECT_EQ(rgba[3], 255);
    }
  }
}

namespace {

// A 4:2:0 picture of four flat quadrants (top left, top right, bottom left,
// bottom right), its rows padded with a fifth colour the view must not show.
struct Quadrants {
  static constexpr uint8_t kColours[5][3] = {
      {81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {210, 16, 146}, {170, 166, 16}};  // last: padding
  Bytes data[3];
  LpPicture picture{};
  Quadrants(int width, int height, int padding) {
    picture.width = width;
    picture.height = height;
    picture.format = AV_PIX_FMT_YUV420P;
    for (int i = 0; i < 3; i++) {
      int shift = i ? 1 : 0;
      int w = (width + shift) >> shift, h = (height + shift) >> shift, stride = w + (padding >> shift);
      data[i].resize(size_t(stride) * size_t(h));
      for (int y = 0; y < h; y++) {
        for (int x = 0; x < stride; x++) {
          int quadrant = x >= w ? 4 : (y >= h / 2) * 2 + (x >= w / 2);
          data[i][size_t(y * stride + x)] = kColours[quadrant][i];
        }
      }
      picture.plane_width[i] = stride;
      picture.plane_height[i] = h;
      picture.plane_data[i] = data[i].data();
    }
  }
  // A quadrant's colour as the whole-picture conversion gives it.
  Bytes rgba(int quadrant) const {
    Quadrants flat(2, 2, 0);
    for (int i = 0; i < 3; i++) std::fill(flat.data[i].begin(), flat.data[i].end(), kColours[quadrant][i]);
    Bytes out(16);
    lp_picture_to_rgba(&flat.picture, kLpBt709Limited, out.data());
    return Bytes(out.begin(), out.begin() + 4);
  }
};

Bytes pixel_at(const Bytes& rgba, const LpCanvasRect& rect, int x, int y) {
  size_t at = (size_t(y - rect.y) * size_t(rect.width) + size_t(x - rect.x)) * 4;
  return Bytes(rgba.begin() + long(at), rgba.begin() + long(at) + 4);
}

Bytes view_rgba(const LpPicture& picture, const LpViewLayout& view, LpCanvasRect* rect) {
  *rect = lp_view_rect(view, picture);
  Bytes out(size_t(rect->width) * size_t(rect->height) * 4, 0);
  lp_picture_to_view_rgba(&picture, view, kLpBt709Limited, *rect, out.data());
  return out;
}

}  // namespace

// Luma shown one to one passes unchanged (chroma is sampled between its
// samples, as the shader's lookups do, so it is flat here).
TEST(ViewRgba, OneToOneGivesTheWholePictureConversion) {
  Planes planes(70, 38, AV_PIX_FMT_YUV420P, 1, 1, 7);  // rows padded by 5
  std::fill(planes.data[1].begin(), planes.data[1].end(), 90);
  std::fill(planes.data[2].begin(), planes.data[2].end(), 200);
  LpViewLayout view{70, 38, 0, 0, {0, 0, 0}};
  LpCanvasRect rect;
  Bytes shown = view_rgba(planes.picture, view, &rect);
  EXPECT_EQ(rect.x, 0);
  EXPECT_EQ(rect.y, 0);
  EXPECT_EQ(rect.width, 70);
  EXPECT_EQ(rect.height, 38);
  Bytes whole(size_t(70 * 38 * 4));
  lp_picture_to_rgba(&planes.picture, kLpBt709Limited, whole.data());
  EXPECT_EQ(shown, whole);
}

// Where each quadrant lands: scale modes place the picture, rotations turn it
// clockwise, and no pixel shows the rows' padding.
TEST(ViewRgba, QuadrantsLandWhereTheLayoutPutsThem) {
  enum { TL, TR, BL, BR };
  struct Case {
    int scale_mode, rotation, canvas_width, canvas_height;
    LpCanvasRect rect;
    int shown[4];  // the picture quadrant at the canvas's top left, top right, bottom left, bottom right
  };
  const Case cases[] = {
      {0, 0, 300, 300, {0, 0, 300, 300}, {TL, TR, BL, BR}},     // stretched over the canvas
      {1, 0, 300, 300, {0, 66, 300, 169}, {TL, TR, BL, BR}},    // whole, bars above and below
      {2, 0, 300, 300, {0, 0, 300, 300}, {TL, TR, BL, BR}},     // covering, the sides cut
      {1, 90, 300, 300, {66, 0, 169, 300}, {BL, TL, BR, TR}},   // turned clockwise
      {1, 180, 320, 180, {0, 0, 320, 180}, {BR, BL, TR, TL}},
      {1, 270, 300, 300, {66, 0, 169, 300}, {TR, BR, TL, BL}},
      {0, 90, 200, 120, {0, 0, 200, 120}, {BL, TL, BR, TR}},
  };
  Quadrants picture(160, 90, 12);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.scale_mode << " rotation " << c.rotation << " canvas "
                                    << c.canvas_width << "x" << c.canvas_height);
    LpViewLayout view{c.canvas_width, c.canvas_height, c.scale_mode, c.rotation, {0, 0, 0}};
    LpCanvasRect rect;
    Bytes shown = view_rgba(picture.picture, view, &rect);
    EXPECT_NEAR(rect.x, c.rect.x, 1);
    EXPECT_NEAR(rect.y, c.rect.y, 1);
    EXPECT_NEAR(rect.width, c.rect.width, 1);
    EXPECT_NEAR(rect.height, c.rect.height, 1);
    int qx[2] = {rect.x + rect.width / 4, rect.x + rect.width * 3 / 4};
    int qy[2] = {rect.y + rect.height / 4, rect.y + rect.height * 3 / 4};
    for (int corner = 0; corner < 4; corner++) {
      EXPECT_EQ(pixel_at(shown, rect, qx[corner & 1], qy[corner >> 1]), picture.rgba(c.shown[corner]))
          << "corner " << corner;
    }
    Bytes padding = picture.rgba(4);
    for (int y = rect.y; y < rect.y + rect.height; y++) {
      for (int x = rect.x; x < rect.x + rect.width; x++) {
        ASSERT_NE(pixel_at(shown, rect, x, y), padding) << x << "," << y;
      }
    }
  }
}

TEST(ViewRgba, ZoomShowsThePartAboutItsPoint) {
  Quadrants picture(160, 90, 0);
  // Twice as large about the bottom right corner: the bottom right quadrant
  // fills the canvas (its first columns and rows blend with the neighbours').
  LpViewLayout view{160, 90, 0, 0, {1, 1, 0.5f}};
  LpCanvasRect rect;
  Bytes shown = view_rgba(picture.picture, view, &rect);
  Bytes bottom_right = picture.rgba(3);
  for (int y = 3; y < 90; y += 3) {
    for (int x = 3; x < 160; x += 3) ASSERT_EQ(pixel_at(shown, rect, x, y), bottom_right) << x << "," << y;
  }
}

// Scaled down and up, the samples are the bilinear ones the shader's texture
// lookups give: within two steps of each plane's rounding, through the matrix.
TEST(ViewRgba, ScaledPicturesSampleLikeTheQuad) {
  struct Case {
    int width, height, canvas_width, canvas_height, rotation;
  };
  const Case cases[] = {{64, 36, 32, 18, 0}, {64, 36, 21, 13, 0}, {30, 16, 97, 53, 0}, {31, 17, 45, 77, 90},
                        {40, 22, 40, 22, 180}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " on " << c.canvas_width << "x"
                                    << c.canvas_height << " rotation " << c.rotation);
    // Smooth gradients: rounding apart, sampling is what differs.
    Planes planes(c.width, c.height, AV_PIX_FMT_YUV420P, 1, 1, 0);
    for (int i = 0; i < 3; i++) {
      const LpPicture& pic = planes.picture;
      for (int y = 0; y < pic.plane_height[i]; y++) {
        for (int x = 0; x < pic.plane_width[i]; x++) {
          planes.data[i][size_t(y * pic.plane_width[i] + x)] = uint8_t(40 + (x * (3 + i) + y * (5 - i)) % 170);
        }
      }
    }
    LpViewLayout view{c.canvas_width, c.canvas_height, 0, c.rotation, {0, 0, 0}};
    LpCanvasRect rect;
    Bytes shown = view_rgba(planes.picture, view, &rect);
    ASSERT_EQ(rect.width, c.canvas_width);
    ASSERT_EQ(rect.height, c.canvas_height);
    const LpPicture& pic = planes.picture;
    // The reference: each plane sampled in floating point at the pixel's texture coordinates.
    auto sample = [&](int plane, int visible_w, int visible_h, double s, double t) {
      double u = s * pic.plane_width[plane] - 0.5, v = t * pic.plane_height[plane] - 0.5;
      auto at = [&](int x, int y) {
        x = std::clamp(x, 0, visible_w - 1);
        y = std::clamp(y, 0, visible_h - 1);
        return double(pic.plane_data[plane][size_t(y * pic.plane_width[plane] + x)]);
      };
      int x0 = int(std::floor(u)), y0 = int(std::floor(v));
      double fx = u - x0, fy = v - y0;
      return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) + (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
    };
    for (int y = 0; y < rect.height; y++) {
      for (int x = 0; x < rect.width; x++) {
        double a = (x + 0.5) / rect.width, b = (y + 0.5) / rect.height;  // across and down the canvas
        double s, t;
        switch (c.rotation) {
          case 90: s = b; t = 1 - a; break;
          case 180: s = 1 - a; t = 1 - b; break;
          default: s = a; t = b;
        }
        s *= double(pic.width) / pic.plane_width[0];  // the padding cut
        double Y = sample(0, pic.width, pic.height, s, t);
        double U = sample(1, (pic.width + 1) / 2, (pic.height + 1) / 2, s, t) - 128;
        double V = sample(2, (pic.width + 1) / 2, (pic.height + 1) / 2, s, t) - 128;
        double luma = (Y - 16) * 1.164;
        const double want[3] = {luma + 1.793 * V, luma - 0.213 * U - 0.533 * V, luma + 2.112 * U};
        Bytes got = pixel_at(shown, rect, x, y);
        for (int channel = 0; channel < 3; channel++) {
          ASSERT_LE(std::fabs(got[size_t(channel)] - std::clamp(want[channel], 0.0, 255.0)), 2.0 * 2.2)
              << "pixel " << x << "," << y << " channel " << channel;
        }
      }
    }
  }
}
