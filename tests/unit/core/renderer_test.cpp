// The renderer and the canvas binding, natively against the recording fake GL:
// layout extents, padding cut at every rotation, zoom, late-frame thinning,
// notices, clearing, and the canvas sizing rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "exports.h"
#include "fake_gl.h"
#include "fake_host.h"
#include "player.h"
#include "presenter.h"
#include "output.h"
#include "output_gl.h"
#include "test_support.h"

using lp_test::Bytes;

namespace {

// Building one resets both fakes, then opens a view on "video1", so a test reads call logs that
// start at this view. A second View built in the same test wipes what the first one logged. The
// destructor destroys the player, so pass a View by reference: a copy would destroy the same
// player twice.
struct View {
  LpPlayer* player;
  std::vector<Bytes> planes;
  explicit View(double css_w = 800, double css_h = 600, float ratio = 1.0f, int picture_path = 0) {
    fake_host::reset();
    fake_gl::reset();
    // Box size, pixel ratio and picture path have to be in place before lp_open_view, which sizes
    // the drawing buffer from them. A test that needs another host or GL setting in force while
    // the view opens can't use this constructor and does these steps itself.
    fake_host::state().picture_path = picture_path;
    fake_host::state().css_width = css_w;
    fake_host::state().css_height = css_h;
    fake_host::state().pixel_ratio = ratio;
    player = lp_create();
    lp_set_view(player, "video1", 0);
    lp_open_view(player);
  }
  ~View() { lp_destroy(player, 0); }
  // Presents a picture of w x h whose Y rows are `line` bytes long.
  void present(int w, int h, int line, int64_t pts = 0, LpColourMatrix colour = kLpBt709Limited) {
    // Y 16 with both chroma planes at 128 is black in limited range. The planes are sized by row
    // length, not picture width: 854 x 480 with 864-byte rows takes 414,720 bytes of Y and 103,680
    // for each chroma plane. Halving is integer division, so sizes and row lengths should be even.
    // They are a member so that the pointers handed over stay valid until the next call.
    planes = {Bytes(size_t(line) * h, 16), Bytes(size_t(line / 2) * (h / 2), 128), Bytes(size_t(line / 2) * (h / 2), 128)};
    LpPicture p{w, h, 0, pts, {line, line / 2, line / 2}, {h, h / 2, h / 2},
                {planes[0].data(), planes[1].data(), planes[2].data()}, {}, 0, colour};
    lp_present_picture(player, &p);
  }
  // The (s, t) of each vertex last uploaded, BL, BR, TL, TR.
  std::vector<std::pair<float, float>> texture_coords() const {
    // A vertex is four floats with s and t in the last two, so vertex 1 is read from indices 6 and
    // 7. Something must have been drawn first, or there are no 16 floats to read.
    const auto& v = fake_gl::state().vertices;
    std::vector<std::pair<float, float>> out;
    for (int i = 0; i < 4; i++) out.push_back({v[size_t(i * 4 + 2)], v[size_t(i * 4 + 3)]});
    return out;
  }
};

}  // namespace

TEST(Renderer, LayoutExtentsOfTheScaleModes) {
  struct Case {
    int mode, pw, ph, cw, ch, rotation;
    float ex, ey;
  };
  // An extent of 1 reaches the canvas edge. Mode 1 fits: 1920 x 1080 scaled to 800 wide is 450
  // high, and 450 / 600 = 0.75. Mode 2 fills: scaled to 600 high it is 1066.67 wide, and 1066.67 /
  // 800 = 1.3333, the excess falling outside. A quarter turn swaps the picture's sides first: 1080
  // x 1920 fitted to 600 high is 337.5 wide, and 337.5 / 800 = 0.421875.
  const Case cases[] = {
      {0, 1920, 1080, 800, 600, 0, 1, 1},
      {1, 1920, 1080, 800, 600, 0, 1, 0.75f},
      {2, 1920, 1080, 800, 600, 0, 1.333333f, 1},
      {1, 1920, 1080, 800, 600, 90, 0.421875f, 1},
      {2, 1920, 1080, 800, 600, 270, 1, 2.370370f},
      {1, 640, 480, 800, 600, 0, 1, 1},
      {7, 1920, 1080, 800, 600, 0, 1.333333f, 1},  // any other non-zero mode fills
      {1, 0, 0, 800, 600, 0, 1, 1},                // no picture yet
  };
  for (const Case& c : cases) {
    float ex, ey;
    lp_layout_extents(c.mode, c.pw, c.ph, c.cw, c.ch, c.rotation, &ex, &ey);
    // The tolerance covers the expected values, which are written to six decimals.
    EXPECT_NEAR(ex, c.ex, 1e-5) << c.mode << " " << c.rotation;
    EXPECT_NEAR(ey, c.ey, 1e-5) << c.mode << " " << c.rotation;
  }
}

TEST(Renderer, PaddingColumnIsHiddenAtEveryRotation) {
  for (int rotation : {0, 90, 180, 270}) {
    SCOPED_TRACE(rotation);
    View view;
    // The rotation is set on the output before any picture, so the first present already lays its
    // quad out turned.
    lp_output_resize(&view.player->output, 800, 600, rotation);
    view.present(854, 480, 864);
    // Rows are 864 bytes long but only 854 hold picture, so the right edge is at s = 854 / 864,
    // about 0.98843. Sampling up to 1 would show the 10 padding columns.
    float right = 1 - 10.0f / 864;
    int at_right = 0;
    for (auto [s, t] : view.texture_coords()) {
      EXPECT_TRUE(s == 0 || std::fabs(s - right) < 1e-6) << s;
      // Rotation moves the right edge to other corners, so the test counts the vertices on it
      // instead of naming them. Two here and the rest at 0 means the cut stays on the picture's
      // own right side.
      at_right += std::fabs(s - right) < 1e-6;
    }
    EXPECT_EQ(at_right, 2) << "the two vertices on the picture's right edge";
    EXPECT_EQ(fake_gl::state().uploads[0].width, 864) << "rows uploaded as stored";
  }
}

TEST(Renderer, ZoomShowsTheComputedRegionUntilLevelOne) {
  View view;
  view.present(1920, 1080, 1920);
  // The arguments are a point and a level, here (0.25, 0.5) at 0.5. The region is as wide as the
  // level and starts at point * (1 - level), which keeps the point where it was on screen: s runs
  // from 0.125 to 0.625 and t from 0.25 to 0.75. The new coordinates are read after another
  // present.
  lp_set_scale_level(view.player, 0.25f, 0.5f, 0.5f);
  view.present(1920, 1080, 1920);
  auto zoomed = view.texture_coords();
  EXPECT_FLOAT_EQ(zoomed[0].first, 0.125f);  // BL s
  EXPECT_FLOAT_EQ(zoomed[1].first, 0.625f);  // BR s
  EXPECT_FLOAT_EQ(zoomed[2].second, 0.25f);  // TL t
  EXPECT_FLOAT_EQ(zoomed[0].second, 0.75f);  // BL t
  // At level 1 the region starts at 0 and spans the whole picture whatever the point is, which
  // ends the zoom.
  lp_set_scale_level(view.player, 640, 480, 1.0f);
  view.present(1920, 1080, 1920);
  EXPECT_FLOAT_EQ(view.texture_coords()[1].first, 1.0f);
  // Canvas coordinates are scaled by the pixel ratio and measured on the canvas.
  lp_set_canvas_scale_level(view.player, 400, 300, 0.5f);
  // 400 of 800 and 300 of 600 pixels both give 0.5. The request is read from the output directly,
  // with no picture presented in between.
  EXPECT_FLOAT_EQ(view.player->output.zoom_asked.s, 0.5f);
  EXPECT_FLOAT_EQ(view.player->output.zoom_asked.t, 0.5f);
}

TEST(Renderer, ZoomWithoutARendererOrPictureDoesNothing) {
  View view;
  // Two separate refusals follow: first no renderer at all, then an open renderer that has not
  // been given a picture.
  lp_close_view(view.player);
  EXPECT_EQ(lp_set_scale_level(view.player, 640, 480, 0.5f), 0);
  lp_open_view(view.player);
  EXPECT_EQ(lp_set_scale_level(view.player, 640, 480, 0.5f), 0) << "no picture size to divide by";
  // Nothing may stay pending, or the refused zoom would appear with the first picture.
  EXPECT_FALSE(view.player->output.zoom_asked.pending);
}

TEST(Renderer, LateFramesAreThinnedToEveryFifth) {
  View view;
  view.player->run.audio_clock_ms = 10000;
  // 201 ms behind the audio clock counts as late. Of twelve such pictures two are shown, and the
  // last two leave the count partway to the next fifth.
  for (int i = 0; i < 12; i++) view.present(320, 240, 320, 10000 - 201);
  EXPECT_EQ(fake_host::calls("host_notice_picture").size(), 2u) << "the 5th and the 10th";
  // Exactly 200 ms behind is not late. Were it counted as late it would be the 13th, not a
  // multiple of five, and would stay hidden.
  view.present(320, 240, 320, 10000 - 200);
  EXPECT_EQ(fake_host::calls("host_notice_picture").size(), 3u);
}

TEST(Renderer, VideoInfoWithTheFirstPictureAndOnEverySizeChange) {
  View view;
  // The probed size equals the first picture's, which shows that the first notice does not depend
  // on a size change.
  view.player->run.video_width = 320;  // as probed
  view.player->run.video_height = 240;
  view.present(320, 240, 320);
  view.present(320, 240, 320);
  view.present(640, 480, 640);
  auto info = fake_host::calls("host_notice_video_info");
  // Three pictures give two notices: the first picture, and the third with its new size. The
  // repeat in between is silent.
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[1].args[1], 640);
  EXPECT_EQ(info[0].text, "h264");
}

// Texture storage is allocated when a plane's size changes and refilled otherwise.
TEST(Renderer, TexturesAreRefilledWhileThePictureSizeStays) {
  View view;
  view.present(320, 240, 320);
  view.present(320, 240, 320);
  view.present(320, 240, 352);  // wider rows: new storage
  view.present(640, 480, 640);  // new size: new textures
  view.present(640, 480, 640);
  const auto& uploads = fake_gl::state().uploads;
  // Five pictures of three planes, logged picture by picture with Y first, so plane p of picture n
  // is entry 3n + p.
  ASSERT_EQ(uploads.size(), 15u);
  for (size_t picture = 0; picture < 5; picture++) {
    // Pictures 1 and 4 repeat the one before them. Picture 2 keeps its size, but its longer rows
    // alone call for new storage.
    bool refill = picture == 1 || picture == 4;
    for (size_t plane = 0; plane < 3; plane++) {
      const auto& u = uploads[picture * 3 + plane];
      EXPECT_EQ(u.refill, refill) << "picture " << picture << " plane " << plane;
      // The texture is as wide as the stored row, and half that for chroma: picture 2 gives 352,
      // 176 and 176.
      EXPECT_EQ(u.width, (picture < 2 ? 320 : picture == 2 ? 352 : 640) / (plane ? 2 : 1));
    }
  }
}

// The shader converts with the picture's own colour matrix, built in as
// constants; a BT.709 limited-range picture gets the very shader it always had.
TEST(Renderer, ThePicturesColourPicksTheShadersMatrix) {
  // Compared character by character, so a change of spacing fails too. GLSL fills a mat3 column by
  // column: the first three numbers are what Y adds to red, green and blue, the next three are for
  // U and the last three for V.
  const std::string bt709_limited =
      "precision mediump float; uniform sampler2D Ytex; uniform sampler2D Utex; uniform sampler2D Vtex; varying vec2 "
      "vTextureCoord; const mat3 um3_ColorConversion = mat3(1.164, 1.164, 1.164, 0.0, -0.213, 2.112, 1.793, -0.533, "
      "0.0); void main(void) { mediump vec3 yuv; lowp vec3 rgb; yuv.x = (texture2D(Ytex, vTextureCoord).r - 0.0625); "
      "yuv.y = (texture2D(Utex, vTextureCoord).r - 0.5); yuv.z = (texture2D(Vtex, vTextureCoord).r - 0.5); rgb = "
      "um3_ColorConversion * yuv; gl_FragColor = vec4(rgb, 1); }";
  View view;
  // A reference to the fake's live list, so the sizes below grow as programs are built. Opening
  // the view has already added one pair, and the fragment shaders sit at the odd indices.
  const auto& sources = fake_gl::state().shader_sources;  // vertex and fragment shader of each program
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[1], bt709_limited);
  view.present(320, 240, 320);
  EXPECT_EQ(sources.size(), 2u) << "the program it opened with";
  // A different colour builds a second program while the view stays open, adding two sources.
  view.present(320, 240, 320, 40, kLpBt601Full);
  ASSERT_EQ(sources.size(), 4u);
  EXPECT_NE(sources[3].find("mat3(1.0, 1.0, 1.0, 0.0, -0.344136, 1.772, 1.402, -0.714136, 0.0)"), std::string::npos)
      << sources[3];
  EXPECT_NE(sources[3].find(".r - 0.0);"), std::string::npos) << "full range: no offset";
  view.present(320, 240, 320, 80, kLpBt601Full);
  EXPECT_EQ(sources.size(), 4u) << "the same colour keeps its program";
  // Going back to the first colour builds its program again, so the count rises to 6 and the text
  // must equal the opening one.
  view.present(320, 240, 320, 120, kLpBt709Limited);
  ASSERT_EQ(sources.size(), 6u);
  EXPECT_EQ(sources[5], bt709_limited);
  // One draw per picture: a change of program neither drops a picture nor draws it twice.
  EXPECT_EQ(fake_gl::state().draws, 4);
}

// The browser clears the drawing buffer only once a frame is shown, so two
// draws can land in one frame: a quad laid out anew clears the buffer first,
// or the last layout's picture would show in the new bars. A quad drawn
// again as it was covers what it covered, and is drawn without clearing.
TEST(Renderer, AQuadLaidOutAnewClearsTheBufferFirst) {
  View view(800, 600);
  using Calls = std::vector<std::string>;
  const Calls cleared_and_drawn{"clear", "draw"}, drawn{"draw"};
  struct Step {
    const char* what;
    std::function<void(View&)> act;
    Calls calls;
  };
  // The steps share one view and build on each other, so their order matters: "drawn" alone is
  // right only where the step before left the same layout. The 1280 x 720 picture has the same
  // shape as the one before it and still counts as a new layout.
  const Step steps[] = {
      {"the first picture", [](View& v) { v.present(1920, 1080, 1920); }, cleared_and_drawn},
      {"the next picture", [](View& v) { v.present(1920, 1080, 1920, 40); }, drawn},
      {"fit, from the next picture on",
       [](View& v) {
         // Setting the mode must not draw by itself. A draw here would add to the single clear and
         // draw expected of the step.
         lp_set_scale_mode(v.player, 1);
         v.present(1920, 1080, 1920, 80);
       },
       cleared_and_drawn},
      {"a quarter turn, drawn at once", [](View& v) { lp_on_resize(v.player, 90, 0); }, cleared_and_drawn},
      {"the next picture, turned", [](View& v) { v.present(1920, 1080, 1920, 120); }, drawn},
      {"a zoom",
       [](View& v) {
         lp_set_scale_level(v.player, 0.25f, 0.5f, 0.5f);
         v.present(1920, 1080, 1920, 160);
       },
       cleared_and_drawn},
      {"another picture size", [](View& v) { v.present(1280, 720, 1280, 200); }, cleared_and_drawn},
      {"a taller box, drawn at once",
       [](View& v) {
         fake_host::state().css_height = 800;
         lp_view_resized(v.player);
       },
       cleared_and_drawn},
  };
  for (const Step& step : steps) {
    // The log is emptied before each step, so the comparison sees that step's calls alone, in
    // order and with nothing extra.
    fake_gl::state().buffer_calls.clear();
    step.act(view);
    EXPECT_EQ(fake_gl::state().buffer_calls, step.calls) << step.what;
  }
}

TEST(Renderer, ClearViewIsRefusedWhileStarted) {
  View view;
  testing::internal::CaptureStdout();
  // The refusal must leave the canvas untouched, so the clear count is checked as well as the
  // result.
  lp_start(view.player, "http://x", 0);
  EXPECT_EQ(lp_clear_view(view.player), -1);
  EXPECT_EQ(fake_gl::state().clears, 0);
  lp_stop(view.player);
  testing::internal::GetCapturedStdout();
  // Once stopped, clearing succeeds and also closes the output, which is why no GL output is left
  // afterwards.
  EXPECT_EQ(lp_clear_view(view.player), 0);
  EXPECT_EQ(fake_gl::state().clears, 1);
  EXPECT_FALSE(lp_output_is_open(&view.player->output));
  EXPECT_EQ(lp_gl_output(&view.player->output), nullptr);
}

TEST(Renderer, WebGl1ContextGetsLuminanceTextures) {
  fake_host::reset();
  fake_gl::reset();
  // The refusal has to be set after the reset and before the view opens, so this test doesn't use
  // View. With version 2 refused the renderer falls back to WebGL 1, which has no single-channel
  // red textures and uses luminance instead.
  fake_host::state().gl_context_version_refused = 2;
  fake_host::state().css_width = 800;
  LpPlayer* p = lp_create();
  lp_set_view(p, "video1", 0);
  lp_open_view(p);
  Bytes y(16, 0), u(4, 0), v(4, 0);
  LpPicture picture{4, 4, 0, 0, {4, 2, 2}, {4, 2, 2}, {y.data(), u.data(), v.data()}, {}, 0};
  lp_present_picture(p, &picture);
  ASSERT_EQ(fake_gl::state().uploads.size(), 3u);
  EXPECT_EQ(fake_gl::state().uploads[0].format, 0x1909) << "GL_LUMINANCE";
  lp_destroy(p, 0);
}

TEST(CanvasBinding, DrawingBufferFollowsTheCssSizeAndPixelRatio) {
  testing::internal::CaptureStdout();
  // 640 x 360 CSS pixels at ratio 2 make a buffer of 1280 x 720 device pixels.
  View hidpi(640, 360, 2.0f);
  EXPECT_EQ(hidpi.player->output.layout.canvas_width, 1280);
  EXPECT_EQ(hidpi.player->output.layout.canvas_height, 720);

  // 300 x 150 is the size HTML gives a canvas that has none set, hence the printed question about
  // width and height. The view still opens at that size.
  View unsized(300, 150, 1.0f);
  EXPECT_EQ(unsized.player->output.layout.canvas_width, 300);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("SDL2 may have an error opening the device, have you set the width and height of the "
                         "canvas?\n"),
            std::string::npos);
  EXPECT_NE(printed.find("SDL2 open video device css_size=640.000000x360.000000 element_size=1280x720 dpr=2.000000\n"),
            std::string::npos);
  EXPECT_EQ(lp_set_view(unsized.player, "", 0), -1);
}

TEST(CanvasBinding, ResizeFollowsTheBoxInDevicePixels) {
  View view(800, 600);
  fake_host::state().css_width = 803;
  lp_on_resize(view.player, 0, 0);
  EXPECT_EQ(view.player->output.layout.canvas_width, 803) << "three pixels off would be drawn stretched";
  EXPECT_EQ(view.player->output.layout.canvas_width, 803) << "laid out again";
  fake_host::state().css_width = 400;
  fake_host::state().css_height = 700;
  lp_on_resize(view.player, 90, 90);
  // The box is 400 x 700, so the swapped buffer is 700 wide.
  EXPECT_EQ(view.player->output.layout.canvas_width, 700) << "orientation 90 swaps the sides";
  EXPECT_EQ(view.player->output.layout.rotation, 90);
  // A box twice the size on a screen of ratio 2: the buffer is compared in
  // device pixels, not with the CSS size.
  fake_host::state().pixel_ratio = 2.0f;
  fake_host::state().css_width = 1600;
  fake_host::state().css_height = 900;
  lp_view_resized(view.player);
  // 1600 x 900 at ratio 2 gives 3200 x 1800. The sides are not swapped here, although the
  // picture's rotation of 90 stays.
  EXPECT_EQ(view.player->output.layout.canvas_width, 3200);
  EXPECT_EQ(view.player->output.layout.canvas_height, 1800);
  EXPECT_EQ(view.player->output.layout.rotation, 90) << "the picture keeps its rotation";
  // A canvas taken out of the page keeps its buffer for its return.
  fake_host::state().css_width = 0;
  fake_host::state().css_height = 0;
  // A box of 0 x 0 is ignored, so the last buffer size stays.
  lp_view_resized(view.player);
  EXPECT_EQ(view.player->output.layout.canvas_width, 3200);

  fake_host::state().pixel_ratio = 1.5f;
  View scaled(800, 600, 1.5f);
  // This call sets the size itself: the CSS size reaches the host, and the buffer follows at ratio
  // 1.5 as 960 x 540.
  resize_view(scaled.player, 640, 360, 7);
  EXPECT_EQ(fake_host::state().css_width, 640);
  EXPECT_EQ(scaled.player->output.layout.canvas_width, 960);
  EXPECT_EQ(scaled.player->output.layout.canvas_height, 540);
}

TEST(CanvasBinding, AResizeRedrawsTheLastPictureWithItsZoom) {
  View view(800, 450);
  fake_host::state().css_width = 1600;
  fake_host::state().css_height = 900;
  lp_view_resized(view.player);
  // A resize before the first picture has nothing to show, so it must not draw.
  EXPECT_EQ(fake_gl::state().draws, 0) << "nothing drawn before the first picture";
  view.present(1920, 1080, 1920);
  lp_set_scale_level(view.player, 0.25f, 0.5f, 0.5f);
  view.present(1920, 1080, 1920);
  // Taken after both pictures, so the check below counts the resize's own draw and nothing else.
  int draws = fake_gl::state().draws;
  fake_host::state().css_width = 640;
  fake_host::state().css_height = 360;
  lp_view_resized(view.player);
  EXPECT_EQ(fake_gl::state().draws, draws + 1) << "redrawn at once, not at the next picture";
  EXPECT_EQ(fake_gl::state().viewports.back(), (std::vector<int>{0, 0, 640, 360}));
  EXPECT_FLOAT_EQ(view.texture_coords()[0].first, 0.125f) << "the zoom lasts through the resize";
  // Two pictures of three planes make six uploads. A seventh would mean the resize sent pixels
  // again.
  EXPECT_EQ(fake_gl::state().uploads.size(), 6u) << "from the textures, without uploading again";
}

TEST(CanvasBinding, ClicksAndGesturesReachTheHost) {
  View view;
  EXPECT_EQ(lp_canvas_click(view.player, 100, 50), 1);
  EXPECT_EQ(lp_canvas_gesture(view.player), 1);
  auto clicks = fake_host::calls("host_notice_click");
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].args[1], 100);
  EXPECT_EQ(clicks[0].args[2], 50);
  // Browsers let a page start sound from a user's gesture, so input on the canvas is passed on to
  // resume audio. The click and the gesture together ask for it once.
  EXPECT_EQ(fake_host::calls("host_audio_resume").size(), 1u);
  EXPECT_EQ(fake_host::calls("host_canvas_listen").at(0).text, "video1");
}

// The web view's WebGL layer drops a canvas's handlers with its context, so a
// released view registers them again; a canvas left behind and a destroyed
// player keep none.
TEST(CanvasBinding, HandlersOutliveTheContextButNotTheView) {
  fake_host::reset();
  fake_gl::reset();
  LpPlayer* p = lp_create();
  lp_set_view(p, "video1", 0);
  lp_start(p, "http://x", 0);  // sets the renderer up: a context on video1
  ASSERT_EQ(fake_host::calls("host_gl_context_create").size(), 1u);
  lp_stop(p);
  auto ops = fake_host::ops();
  auto destroyed = std::find(ops.begin(), ops.end(), "host_gl_context_destroy");
  ASSERT_NE(destroyed, ops.end());
  // The search starts at the context's destruction, so the registration made when the view was set
  // can't satisfy it.
  EXPECT_NE(std::find(destroyed, ops.end(), "host_canvas_listen"), ops.end()) << "registered again after the context";
  EXPECT_EQ(fake_host::calls("host_canvas_listen").back().text, "video1");

  lp_set_view(p, "video2", 0);
  // One removal in total: stopping the player did not unregister anything, moving to another
  // canvas did.
  ASSERT_EQ(fake_host::calls("host_canvas_unlisten").size(), 1u);
  EXPECT_EQ(fake_host::calls("host_canvas_unlisten")[0].text, "video1");
  EXPECT_EQ(fake_host::calls("host_canvas_listen").back().text, "video2");

  // Started again so that a context exists when the player is destroyed. The removal must come
  // last, since releasing the context registers the handlers again.
  lp_start(p, "http://x", 0);
  lp_destroy(p, 0);
  ops = fake_host::ops();
  EXPECT_EQ(ops.back(), "host_canvas_unlisten") << "nothing registered after the player is gone";
  EXPECT_EQ(fake_host::calls("host_canvas_unlisten").back().text, "video2");
}

TEST(Renderer, ShaderFailureIsReportedAndTheRendererKeptWithoutProgram) {
  fake_host::reset();
  fake_gl::reset();
  // The failure must be set before lp_open_view, where the shaders are compiled, so View can't be
  // used here.
  fake_gl::state().fail_compile = true;
  LpPlayer* p = lp_create();
  testing::internal::CaptureStdout();
  lp_set_view(p, "video1", 0);
  lp_open_view(p);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("Could not compile vertex shader:\noops!\n"), std::string::npos) << printed;
  // The fragment shader is still compiled after the vertex shader fails, so both messages appear.
  EXPECT_NE(printed.find("Could not compile fragment shader:\noops!\n"), std::string::npos);
  EXPECT_NE(printed.find("initGL: Could not create program\n"), std::string::npos);
  ASSERT_NE(lp_gl_output(&p->output), nullptr);
  EXPECT_EQ(lp_gl_output(&p->output)->program, 0u);
  Bytes y(16), u(4), v(4);
  LpPicture picture{4, 4, 0, 0, {4, 2, 2}, {4, 2, 2}, {y.data(), u.data(), v.data()}, {}, 0};
  // The renderer exists with program 0, and presenting must return without uploading a plane.
  lp_present_picture(p, &picture);
  EXPECT_TRUE(fake_gl::state().uploads.empty()) << "nothing drawn without a program";
  lp_destroy(p, 0);
}

TEST(Renderer, GlErrorsAfterCheckedStepsAreLogged) {
  fake_host::reset();
  fake_gl::reset();
  // One queued error, so it is used up by the first check, the one after glCreateProgram. Later
  // steps see none and the program is still built.
  fake_gl::state().errors = {0x0502};  // the first check reports GL_INVALID_OPERATION
  LpPlayer* p = lp_create();
  testing::internal::CaptureStdout();
  lp_set_view(p, "video1", 0);
  lp_open_view(p);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("GL error after glCreateProgram(): 0x00000502\n"), std::string::npos) << printed;
  EXPECT_NE(lp_gl_output(&p->output)->program, 0u) << "processing goes on";
  lp_destroy(p, 0);
}

namespace {

struct Put {
  int x, y, width, height, clear;
  size_t bytes;
};

// Reads the whole log since the last reset, so the number of entries adds up over a test. The
// logged arguments are 64-bit and need the casts, as braces do not allow narrowing.
std::vector<Put> puts() {
  std::vector<Put> out;
  for (const fake_host::Call& c : fake_host::calls("host_canvas_put_rgba")) {
    out.push_back(Put{int(c.args[1]), int(c.args[2]), int(c.args[3]), int(c.args[4]), int(c.args[5]), c.bytes.size()});
  }
  return out;
}

}  // namespace

// Where the host draws pictures on a 2D canvas: no GL at all, each picture
// converted at the size its box shows, bars cleared only when the layout
// moves, a resize drawn at once from the kept picture, and a screenshot whole.
TEST(Renderer2d, PicturesArePutAsRgbaAtTheBoxSize) {
  View view(640, 360, 1.0f, /*picture_path*/ 1);
  ASSERT_TRUE(lp_output_is_open(&view.player->output));
  EXPECT_TRUE(fake_host::calls("host_gl_context_create").empty());
  // The rows are 16 bytes longer than the picture is wide, so padding that slipped through would
  // show in the byte counts.
  view.present(1920, 1080, 1936);
  view.present(1920, 1080, 1936);
  std::vector<Put> shown = puts();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ((std::vector<int>{shown[0].x, shown[0].y, shown[0].width, shown[0].height, shown[0].clear}),
            (std::vector<int>{0, 0, 640, 360, 1}));
  // 640 x 360 x 4 = 921,600 bytes: the picture is scaled to the box before it reaches the host.
  EXPECT_EQ(shown[0].bytes, size_t(640 * 360 * 4));
  EXPECT_EQ(shown[1].clear, 0) << "same place: no clearing";
  Bytes pixels = fake_host::calls("host_canvas_put_rgba")[0].bytes;
  EXPECT_EQ(Bytes(pixels.begin(), pixels.begin() + 4), (Bytes{0, 0, 0, 255})) << "Y 16 is black";

  // Fitted into 640 x 480 the picture stays 640 x 360, and the 120 spare rows split into bars of
  // 60, which gives y = 60. The layout moved, so the bars are cleared.
  view.player->output.scale_mode = 1;  // the whole picture in a taller box
  fake_host::state().css_height = 480;
  lp_view_resized(view.player);
  shown = puts();
  ASSERT_EQ(shown.size(), 3u) << "redrawn at once from the kept picture";
  EXPECT_EQ((std::vector<int>{shown[2].x, shown[2].y, shown[2].width, shown[2].height, shown[2].clear}),
            (std::vector<int>{0, 60, 640, 360, 1}));

  view.player->paused = 1;
  view.present(1920, 1080, 1936);
  EXPECT_EQ(puts().size(), 3u) << "nothing drawn while paused";

  // The screenshot works while paused and comes from the kept picture at its own size: 1920 x 1080
  // x 4 bytes, with neither the box's scaling nor the row padding.
  EXPECT_EQ(lp_take_whole_picture(view.player), 1);
  auto whole = fake_host::calls("host_whole_picture");
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].args, (std::vector<int64_t>{1920, 1080}));
  EXPECT_EQ(whole[0].bytes.size(), size_t(1920 * 1080 * 4));
  EXPECT_TRUE(fake_host::calls("host_gl_context_create").empty());
}

TEST(Renderer2d, ClearingBlacksTheCanvas) {
  View view(640, 360, 1.0f, /*picture_path*/ 1);
  EXPECT_EQ(lp_clear_view(view.player), 0);
  std::vector<Put> shown = puts();
  ASSERT_EQ(shown.size(), 1u);
  // Clearing is a put with no pixels and the clear flag set, so an area of 0 is the expected
  // value.
  EXPECT_EQ(shown[0].width * shown[0].height, 0);
  EXPECT_EQ(shown[0].clear, 1);
  EXPECT_EQ(lp_take_whole_picture(view.player), 0) << "no renderer after clearing";
}
