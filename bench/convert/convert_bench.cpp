// The 2D canvas's conversion of one 1080p picture to RGBA, as the page runs it
// (built with the core's own flags for that unit), per colour matrix:
// milliseconds per picture, the best of several rounds. Built from any
// revision of the core's sources, so an older one can be measured in the same
// run; its matrices are the ones that revision has.
//   convert_bench MATRICES ROUNDS   (prints "matrix ms_per_picture" lines)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "picture_layout.h"
#include "picture_rgba.h"

int main(int argc, char** argv) {
  int matrices = argc > 1 ? std::atoi(argv[1]) : 1;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const int w = 1920, h = 1080;
  std::vector<uint8_t> y(size_t(w) * h), u(size_t(w / 2) * (h / 2)), v(u.size());
  uint32_t seed = 1;
  for (auto* plane : {&y, &u, &v}) {
    for (auto& b : *plane) b = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
  }
  LpPicture picture{};
  picture.width = w;
  picture.height = h;
  picture.format = 0;  // AV_PIX_FMT_YUV420P
  int32_t widths[3] = {w, w / 2, w / 2}, heights[3] = {h, h / 2, h / 2};
  uint8_t* planes[3] = {y.data(), u.data(), v.data()};
  for (int i = 0; i < 3; i++) {
    picture.plane_width[i] = widths[i];
    picture.plane_height[i] = heights[i];
    picture.plane_data[i] = planes[i];
  }
  // A 1080p canvas showing the picture whole, as a full-screen tile does.
  LpViewLayout view{w, h, 1, 0, {0, 0, 0}};
  LpCanvasRect rect = lp_view_rect(view, picture);
  std::vector<uint8_t> out(size_t(rect.width) * size_t(rect.height) * 4);
  const int pictures = 20;
  for (int m = 0; m < matrices; m++) {
    double best = 1e9;
    for (int r = 0; r < rounds; r++) {
      auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < pictures; i++) lp_picture_to_view_rgba(&picture, view, LpColourMatrix(m), rect, out.data());
      double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      best = std::min(best, ms / pictures);
    }
    std::printf("%d %.3f\n", m, best);
  }
  return out[out.size() / 2] == 0x12345 ? 1 : 0;  // keeps the work
}
