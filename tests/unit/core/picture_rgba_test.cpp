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
