// The central panel: background cover rule, logo size, fade-in, chrome and drag band,
// the loop frame clock and the repaint policy, run as headless frames of the app.
#include <gtest/gtest.h>

#include "frame_fixture.h"
#include "window/app/central_panel.h"

using namespace q472;

using namespace window_test;

namespace {
// Builds a config holding only borderless. The default, the integer 1, is the one value among
// those tried below that draws the chrome and allows dragging.
Json borderless_config(Json value = 1) { return Json{{"borderless", std::move(value)}}; }

// Scans every viewport command the headless context recorded; a command sent twice still answers
// true.
bool has_command(const fw::HeadlessContext& ctx, fw::ViewportCommand c) {
  for (auto x : ctx.commands)
    if (x == c) return true;
  return false;
}

// Every byte is 9. The width is widened first so that w * h * 4 is counted in size_t; for example,
// 64 x 36 gives 9216 bytes.
fw::RgbaImage frame_image(int w, int h) { return {w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 9)}; }
}  // namespace

// A 2560 x 1440 picture over a 1024 x 720 window scales by 0.5 to 1280 x 720 so that it covers the
// window. Then 1024 / 1280 = 0.8 of its width shows and 0.1 is cut from each side, while a 1280 x
// 720 window of the same shape uses the whole picture.
TEST(Background, CoverRule) {
  auto [a0, a1] = cover_uv(2560, 1440, 1280, 720);
  EXPECT_FLOAT_EQ(a0.x, 0);
  EXPECT_FLOAT_EQ(a0.y, 0);
  EXPECT_FLOAT_EQ(a1.x, 1);
  EXPECT_FLOAT_EQ(a1.y, 1);
  auto [b0, b1] = cover_uv(2560, 1440, 1024, 720);
  EXPECT_NEAR(b0.x, 0.1f, 1e-6);
  EXPECT_NEAR(b1.x, 0.9f, 1e-6);
  EXPECT_FLOAT_EQ(b0.y, 0);
  EXPECT_FLOAT_EQ(b1.y, 1);
}

TEST(Background, KeyArtCoversTheWindowInAFrame) {
  auto ctx = make_context(ImVec2(1024, 720));
  auto app = make_app(*ctx, Json::object());
  ImDrawData* d = app_frame(*ctx, *app, 5.0);
  const auto vs = vertices_of(d, app->textures.key);
  // Six vertices: the key art is one quad of two triangles.
  ASSERT_EQ(vs.size(), 6u);
  const Box b = box_of(vs);
  EXPECT_EQ(b.x0, 0);
  EXPECT_EQ(b.y0, 0);
  EXPECT_EQ(b.x1, 1024);
  EXPECT_EQ(b.y1, 720);
  // Starting each bound at the opposite end lets the first vertex set both.
  float u0 = 1, u1 = 0;
  for (const auto& v : vs) {
    u0 = std::min(u0, v.uv.x);
    u1 = std::max(u1, v.uv.x);
  }
  EXPECT_NEAR(u0, 0.1f, 1e-6);
  EXPECT_NEAR(u1, 0.9f, 1e-6);
}

// For example, 512 texels at 1.5 pixels per point give 256 / 1.5 ≈ 170.667 points, at 2 give 256
// again, and 4096 texels at 1 give 128.
TEST(Logo, SideByTexelsAndPixelsPerPoint) {
  struct Case {
    float texels, ppp, side;
  };
  const Case cases[] = {{512, 1, 256}, {512, 1.5f, 170.6667f}, {512, 2, 256}, {1024, 1, 256},
                        {1024, 1.5f, 170.6667f}, {1024, 2, 256}, {4096, 1, 128}};
  for (const auto& c : cases) EXPECT_NEAR(logo_side(c.texels, c.ppp), c.side, 1e-3) << c.texels << " " << c.ppp;
}

TEST(Logo, DrawnOnEveryScreenButLibrary) {
  auto ctx = make_context();
  for (Screen s : {Screen::Main, Screen::Setup, Screen::Crash, Screen::Library}) {
    auto app = make_app(*ctx, Json::object(), s);
    ImDrawData* d = app_frame(*ctx, *app, 5.0);
    const auto vs = vertices_of(d, app->textures.logo);
    // The Library screen draws no logo; the others put it at (30, 14), 256 points wide.
    if (s == Screen::Library) {
      EXPECT_TRUE(vs.empty());
    } else {
      const Box b = box_of(vs);
      EXPECT_EQ(b.x0, 30);
      EXPECT_EQ(b.y0, 14);
      EXPECT_EQ(b.x1, 30 + 256);
    }
  }
}

// The fill is opaque at the start time, has alpha 127 after 0.35 s, and is 0 from 0.7 s on.
TEST(Fade, AlphaOverTime) {
  EXPECT_EQ(fade_alpha(10.0, 10.0), 255);
  EXPECT_EQ(fade_alpha(10.35, 10.0), 127);
  EXPECT_EQ(fade_alpha(10.7, 10.0), 0);
  EXPECT_EQ(fade_alpha(12.0, 10.0), 0);
}

TEST(Fade, FirstFrameEndsWithOpaqueFillAndLaterFramesHaveNone) {
  auto ctx = make_context();
  auto app = make_app(*ctx, borderless_config());
  const ImU32 bg_deep = IM_COL32(0x0a, 0x08, 0x0c, 255);
  // The first frame sets start_time to its own time.
  ImDrawData* d = app_frame(*ctx, *app, 12.5);
  EXPECT_EQ(app->start_time, 12.5);
  auto all = shapes(d);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().vertices.back().col, bg_deep);
  // The panel's layer ends with the fill over the whole window; the window's own
  // buttons, in their layer above it, end with the same fill over their place.
  const ImDrawList* panel = d->CmdLists[0];
  const ImDrawVert& last = panel->VtxBuffer[panel->VtxBuffer.Size - 1];
  EXPECT_EQ(last.col, bg_deep);
  float right = 0;
  // The panel list's last four vertices are the closing fill's quad, and its right edge is the
  // 1280-point window width.
  for (int i = panel->VtxBuffer.Size - 4; i < panel->VtxBuffer.Size; ++i) right = std::max(right, panel->VtxBuffer[i].pos.x);
  EXPECT_EQ(right, 1280);

  d = app_frame(*ctx, *app, 12.85);
  all = shapes(d);
  // 0.35 s after the start, the fill keeps bg_deep's colour with alpha 127.
  EXPECT_EQ(all.back().vertices.back().col, (bg_deep & ~IM_COL32_A_MASK) | (127u << IM_COL32_A_SHIFT));

  d = app_frame(*ctx, *app, 13.2);
  // From 0.7 s on, no vertex carries bg_deep's colour at any alpha, so the fill is no longer
  // drawn.
  for (const auto& s : shapes(d))
    for (const auto& v : s.vertices) EXPECT_NE(v.col & ~IM_COL32_A_MASK, bg_deep & ~IM_COL32_A_MASK);
}

TEST(Chrome, ButtonsAndTheirPlaces) {
  auto ctx = make_context();
  for (Screen s : {Screen::Main, Screen::Library}) {
    auto app = make_app(*ctx, borderless_config(), s);
    ImDrawData* d = app_frame(*ctx, *app, 5.0);
    // The buttons sit 8 points lower on the Library screen. On both screens, close starts at x
    // 1216 and minimise spans 1164 to 1208.
    const float top = s == Screen::Library ? 26 : 18;
    const Box close = box_of(vertices_of(d, app->textures.win_close));
    EXPECT_EQ(close.x0, 1280 - 64);
    EXPECT_EQ(close.y0, top);
    EXPECT_EQ(close.y1, top + 44);
    const Box min = box_of(vertices_of(d, app->textures.win_min));
    EXPECT_EQ(min.x0, 1280 - 116);
    EXPECT_EQ(min.x1, 1280 - 72);
  }
}

TEST(Chrome, NoChromeUnlessBorderlessIsTheInteger1) {
  auto ctx = make_context();
  for (Json value : {Json(1.0), Json("1"), Json(true), Json(0)}) {
    auto app = make_app(*ctx, borderless_config(value));
    // The context is shared across values, so commands left by the previous app are cleared first.
    ctx->commands.clear();
    // A frame with the pointer up and then one with it down make a press at (640, 40), inside the
    // drag band, which must still send nothing.
    ctx->set_pointer(ImVec2(640, 40), false);
    app_frame(*ctx, *app, 5.0);
    ctx->set_pointer(ImVec2(640, 40), true);
    ImDrawData* d = app_frame(*ctx, *app, 5.1);
    EXPECT_TRUE(vertices_of(d, app->textures.win_close).empty()) << value.dump();
    EXPECT_TRUE(ctx->commands.empty()) << value.dump();
    // Letting go ends the press, so the next value's app starts with the pointer up.
    ctx->set_pointer(ImVec2(640, 40), false);
    app_frame(*ctx, *app, 5.2);
  }
}

TEST(Chrome, DragBandBelowTopPlus96) {
  struct Case {
    ImVec2 at;
    bool drags;
  };
  // The band holds y 0 through 95 and y 96 is out. Points on either button do not start a drag,
  // including x 1216 at the close button's left edge.
  const Case cases[] = {
      {ImVec2(640, 95), true},    {ImVec2(640, 96), false},   {ImVec2(640, 0), true},
      {ImVec2(1240, 40), false},  // close button
      {ImVec2(1190, 40), false},  // minimise button
      {ImVec2(1216, 40), false},  // the close button's left edge counts as inside
      {ImVec2(640, 400), false},
  };
  for (const auto& c : cases) {
    // A fresh context for each case keeps one case's commands out of the next.
    auto ctx = make_context();
    auto app = make_app(*ctx, borderless_config());
    ctx->set_pointer(c.at, false);
    app_frame(*ctx, *app, 5.0);
    ctx->set_pointer(c.at, true);
    app_frame(*ctx, *app, 5.1);
    EXPECT_EQ(has_command(*ctx, fw::ViewportCommand::StartDrag), c.drags) << c.at.x << "," << c.at.y;
  }
}

TEST(Chrome, ClicksCloseAndMinimiseAndHoverFaces) {
  for (auto [at, command] : {std::pair{ImVec2(1240, 40), fw::ViewportCommand::Close},
                             std::pair{ImVec2(1190, 40), fw::ViewportCommand::Minimise}}) {
    auto ctx = make_context();
    auto app = make_app(*ctx, borderless_config());
    ctx->set_pointer(at, false);
    app_frame(*ctx, *app, 5.0);
    // After two frames with the pointer resting, only the hovered button shows its hover face.
    ImDrawData* d = app_frame(*ctx, *app, 5.05);
    const bool close = command == fw::ViewportCommand::Close;
    EXPECT_FALSE(vertices_of(d, close ? app->textures.win_close_h : app->textures.win_min_h).empty());
    EXPECT_TRUE(vertices_of(d, close ? app->textures.win_min_h : app->textures.win_close_h).empty());
    ctx->set_pointer(at, true);
    app_frame(*ctx, *app, 5.1);
    // Pressing sends nothing; the command goes out once, on release.
    EXPECT_TRUE(ctx->commands.empty());
    ctx->set_pointer(at, false);
    app_frame(*ctx, *app, 5.2);
    ASSERT_EQ(ctx->commands.size(), 1u);
    EXPECT_EQ(ctx->commands[0], command);
  }
}

TEST(Chrome, NoDragOverAnotherWidget) {
  auto ctx = make_context();
  auto app = make_app(*ctx, borderless_config());
  auto frame = [&](double t, bool down) {
    ctx->set_pointer(ImVec2(300, 50), down);
    ctx->frame(t, [&] {
      app->update(*ctx);
      // A widget of a screen under the band, in a window of its own above the panel.
      ImGui::SetNextWindowPos(ImVec2(250, 30));
      ImGui::SetNextWindowSize(ImVec2(120, 40));
      ImGui::Begin("##over", nullptr, ImGuiWindowFlags_NoDecoration);
      ImGui::Button("over", ImVec2(100, 30));
      ImGui::End();
    });
  };
  // Two frames with the pointer up over the other window's button come before the press, so the
  // press lands on that button and the band sends no StartDrag.
  frame(5.0, false);
  frame(5.05, false);
  frame(5.1, true);
  EXPECT_FALSE(has_command(*ctx, fw::ViewportCommand::StartDrag));
}

TEST(LoopFrames, OneFramePerPaintWhenPaintsComeLate) {
  auto ctx = make_context();
  auto app = make_app(*ctx, Json::object());
  // Three frames wait in a channel of capacity 3 before the first paint.
  auto [tx, rx] = make_channel<fw::RgbaImage>(3);
  app->background_loop.frames.emplace(std::move(rx));
  app->background_loop.fps = 24;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(tx.send(frame_image(64, 36)));

  // The first paint makes the loop texture, linear-filtered and in BGRA order, and sets the next
  // due time one period, 1 / 24 s, later.
  app_frame(*ctx, *app, 10.0);
  ASSERT_TRUE(app->background_loop.texture);
  EXPECT_EQ(app->background_loop.texture->name, "loop");
  EXPECT_EQ(app->background_loop.texture->options.filter, fw::Filter::Linear);
  EXPECT_EQ(app->background_loop.texture->options.order, fw::PixelOrder::Bgra);
  EXPECT_DOUBLE_EQ(app->background_loop.next_frame_time, 10.0 + 1.0 / 24);
  // The loop texture replaces the key art as the background.
  ImDrawData* d = app_frame(*ctx, *app, 10.1);
  EXPECT_TRUE(vertices_of(d, app->textures.key).empty());
  EXPECT_FALSE(vertices_of(d, app->background_loop.texture).empty());
  // At 10.1 one more frame is taken, and the due time advances by one period from 10 + 1 / 24, not
  // from 10.1. It does so even though 10 + 2 / 24 ≈ 10.083 has also passed, since each paint takes
  // at most one frame.
  EXPECT_DOUBLE_EQ(app->background_loop.next_frame_time, 10.0 + 2.0 / 24);
  // Only replacements count here: the first frame went up when the texture was made.
  EXPECT_EQ(ctx->replacements, 1);
  app_frame(*ctx, *app, 10.2);
  EXPECT_DOUBLE_EQ(app->background_loop.next_frame_time, 10.0 + 3.0 / 24);
  EXPECT_EQ(ctx->replacements, 2);
  // The queue is empty: nothing changes, the last frame stays.
  app_frame(*ctx, *app, 10.3);
  EXPECT_DOUBLE_EQ(app->background_loop.next_frame_time, 10.0 + 3.0 / 24);
  EXPECT_EQ(ctx->replacements, 2);
  // One texture only: later frames replace its image.
  int loops = 0;
  for (const auto& t : ctx->textures_made) loops += t->name == "loop";
  EXPECT_EQ(loops, 1);
  // A frame is not taken before its time.
  ASSERT_TRUE(tx.send(frame_image(64, 36)));
  // A due time of 11.0 holds the queued frame at 10.9 and releases it at exactly 11.0.
  app->background_loop.next_frame_time = 11.0;
  app_frame(*ctx, *app, 10.9);
  EXPECT_EQ(ctx->replacements, 2);
  app_frame(*ctx, *app, 11.0);
  EXPECT_EQ(ctx->replacements, 3);
}

TEST(Repaint, FastWhileFadingOrLoopingElseSlow) {
  auto ctx = make_context();
  auto app = make_app(*ctx, Json::object());
  app_frame(*ctx, *app, 12.5);
  app_frame(*ctx, *app, 13.4);
  app_frame(*ctx, *app, 13.5);
  app->sync_busy = true;
  app_frame(*ctx, *app, 20.0);
  app->sync_busy = false;
  auto [tx, rx] = make_channel<fw::RgbaImage>(3);
  app->background_loop.frames.emplace(std::move(rx));
  app_frame(*ctx, *app, 30.0);
  // The requests per paint run as follows. It is 0.016 at 12.5 and at 13.4, 0.9 s after the start,
  // then 0.25 at 13.5 with nothing moving. It is 0.016 while sync_busy at 20.0, and 0.016 at 30.0
  // once a loop channel is set, though it holds no frames.
  EXPECT_EQ(ctx->repaint_requests, (std::vector<double>{0.016, 0.016, 0.25, 0.016, 0.016}));
}
