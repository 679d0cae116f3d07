// What the window paints and when: a frame that would draw the same pixels as the last
// one is not presented, the first frame shows before the built-in images are decoded
// (they join under the fade-in's opaque start), and the loop paints at its own pace.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/embedded.h"
#include "window/app/central_panel.h"
#include "window/frame_fixture.h"
#include "window/framework/textures.h"

using namespace q472;

using namespace window_test;

namespace {

// Runs one app frame and tells whether the framework would present it.
struct Presenter {
  fw::FrameRecord record;
  std::uint64_t generation = 0;
  bool frame(fw::HeadlessContext& ctx, LauncherApp& app, double now) {
    const std::size_t made = ctx.textures_made.size();
    const int replaced = ctx.replacements;
    ImDrawData* data = app_frame(ctx, app, now);
    // The headless context counts what a GPU context would upload.
    generation += ctx.textures_made.size() - made + static_cast<std::size_t>(ctx.replacements - replaced);
    return record.differs(*data, generation);
  }
};

// A decode that holds until the test lets it go (at most ten seconds, so a window that
// wrongly waits for it ends the test with a failure, not a hang).
struct HeldDecode {
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  int started = 0;
  fw::RgbaImage operator()(std::span<const unsigned char> bytes) {
    {
      std::unique_lock lock(mutex);
      ++started;
      cv.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
    }
    return decode_or_blank(bytes);
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    cv.notify_all();
  }
};

bool wait_done(const PreparedImages& images) {
  for (int i = 0; i < 2000 && !images.done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return images.done();
}

}  // namespace

TEST(Present, AFrameThatDrawsTheSamePixelsIsNotPresented) {
  auto ctx = make_context();
  auto app = make_app(*ctx, Json::parse(R"({"borderless": 1})"), Screen::Setup);
  Presenter p;
  EXPECT_TRUE(p.frame(*ctx, *app, 10.0));  // the first frame
  EXPECT_TRUE(p.frame(*ctx, *app, 10.3));  // the fade-in moves
  EXPECT_TRUE(p.frame(*ctx, *app, 11.0));  // its end
  EXPECT_FALSE(p.frame(*ctx, *app, 11.25)) << "nothing moved";
  EXPECT_FALSE(p.frame(*ctx, *app, 11.5));

  // The pointer over the close button: its hover face is another texture.
  ctx->set_pointer(ImVec2(1238, 40), false);
  EXPECT_TRUE(p.frame(*ctx, *app, 11.6));
  EXPECT_FALSE(p.frame(*ctx, *app, 11.7));
  ctx->set_pointer(std::nullopt, false);
  EXPECT_TRUE(p.frame(*ctx, *app, 11.8));

  // The same draw lists over other pixels: a texture's picture was replaced.
  ctx->replace_texture(app->textures.key, fw::RgbaImage{2, 2, std::vector<std::uint8_t>(16, 200)}, {});
  ++p.generation;
  EXPECT_TRUE(p.frame(*ctx, *app, 12.0));
  EXPECT_FALSE(p.frame(*ctx, *app, 12.25));

  // The window was exposed: its pixels are gone, the next frame is drawn whatever it holds.
  p.record.forget();
  EXPECT_TRUE(p.frame(*ctx, *app, 12.5));
}

TEST(Present, AProgressPostIsPresentedOnceAndItsRepeatsAreNot) {
  auto ctx = make_context();
  auto app = make_app(*ctx, Json::object(), Screen::Main);
  app->start_time = 1.0;  // past the fade-in
  Progress running;
  running.message = "Downloading 3 file(s)";
  running.files_total = 3;
  running.bytes_total = 300;
  app->progress.replace(running);
  app->sync_busy = true;
  Presenter p;
  EXPECT_TRUE(p.frame(*ctx, *app, 5.0));
  EXPECT_FALSE(p.frame(*ctx, *app, 5.016));
  update_progress(app->progress, [](Progress& r) { r.bytes_done = 150; });
  EXPECT_TRUE(p.frame(*ctx, *app, 5.032));
  EXPECT_FALSE(p.frame(*ctx, *app, 5.048));
  // The sync still runs: frames keep coming every 16 ms, only their presents stop.
  EXPECT_EQ(ctx->repaint_requests.back(), 0.016);
}

TEST(Present, TheFirstFrameShowsBeforeASlowDecodeAndTheImagesJoinUnderTheFadeIn) {
  HeldDecode decode;
  auto images = std::make_shared<PreparedImages>();
  images->start(1.0f, std::nullopt, {}, [&](std::span<const unsigned char> b) { return decode(b); });

  auto ctx = make_context();
  AppInputs in;
  in.config_text = R"({"borderless": 1, "library": {"on": 0}})";
  in.pixel_art_text = embedded_text("pixel_art.json");
  in.args = {"q472-launcher", "--mode=setup"};
  in.images = images;
  auto app = LauncherApp::create_with(*ctx, std::move(in));

  // The decode holds: the frames still come, each the fade-in's opaque start alone.
  ImDrawData* first = app_frame(*ctx, *app, 3.0);
  ASSERT_FALSE(images->done());
  EXPECT_TRUE(ctx->textures_made.empty());
  EXPECT_EQ(app->start_time, 0.0) << "the fade-in has not begun";
  const auto drawn = shapes(first);
  ASSERT_EQ(drawn.size(), 1u);
  const ImU32 cover = drawn[0].vertices.front().col;
  EXPECT_EQ(cover, theme_colours(app->pixel_art).bg_deep | IM_COL32_A_MASK);
  EXPECT_EQ(ctx->repaint_requests.back(), 0.016);
  app_frame(*ctx, *app, 3.016);
  EXPECT_TRUE(ctx->textures_made.empty());

  decode.release();
  ASSERT_TRUE(wait_done(*images));
  // The frame that takes the images starts the fade-in: they show under its opaque start.
  ImDrawData* joined = app_frame(*ctx, *app, 3.2);
  EXPECT_EQ(ctx->textures_made.size(), 16u);
  ASSERT_TRUE(app->textures.key);
  EXPECT_EQ(app->textures.key->width, 2560);
  EXPECT_EQ(app->start_time, 3.2);
  EXPECT_FALSE(vertices_of(joined, app->textures.key).empty());
  EXPECT_EQ(fade_alpha(3.2, app->start_time), 255);
  const auto last = shapes(joined).back();
  EXPECT_EQ(last.vertices.front().col, cover) << "the whole window still under the opaque start";
  EXPECT_GT(fade_alpha(3.55, app->start_time), 0);
  EXPECT_LT(fade_alpha(3.55, app->start_time), 255);
}

TEST(Present, ImagesDoneBeforeTheWindowStillJoinAfterTheFirstFrame) {
  auto images = std::make_shared<PreparedImages>();
  images->start(1.0f);
  ASSERT_TRUE(wait_done(*images));

  auto ctx = make_context();
  AppInputs in;
  in.config_text = R"({"borderless": 1, "library": {"on": 0}})";
  in.pixel_art_text = embedded_text("pixel_art.json");
  in.args = {"q472-launcher", "--mode=main"};
  in.images = images;
  auto app = LauncherApp::create_with(*ctx, std::move(in));
  EXPECT_TRUE(ctx->textures_made.empty()) << "nothing uploaded before the first frame";

  ImDrawData* first = app_frame(*ctx, *app, 3.0);
  EXPECT_TRUE(ctx->textures_made.empty());
  EXPECT_EQ(shapes(first).size(), 1u) << "the opaque start alone";
  EXPECT_EQ(app->start_time, 0.0);
  EXPECT_EQ(ctx->repaint_requests.back(), 0.016) << "the next frame comes at once to take them";

  ImDrawData* second = app_frame(*ctx, *app, 3.016);
  EXPECT_EQ(ctx->textures_made.size(), 16u);
  EXPECT_EQ(app->start_time, 3.016);
  EXPECT_FALSE(vertices_of(second, app->textures.key).empty());
}

TEST(Present, TheLoopPaintsAtItsFrameTimesNotEvery16Ms) {
  auto ctx = make_context();
  auto app = make_app(*ctx, Json::parse(R"({"loop_fps": 24})"), Screen::Setup);
  auto [tx, rx] = make_channel<fw::RgbaImage>(kLoopChannelCapacity);
  app->background_loop.frames.emplace(std::move(rx));
  app->background_loop.fps = 24.0;
  const fw::RgbaImage picture{4, 4, std::vector<std::uint8_t>(64, 90)};
  app_frame(*ctx, *app, 1.0);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(tx.send(picture));
  // Past the first second: the loop alone moves.
  app_frame(*ctx, *app, 2.5);
  EXPECT_EQ(app->background_loop.next_frame_time, 2.5 + 1.0 / 24);
  EXPECT_NEAR(ctx->repaint_requests.back(), 1.0 / 24 + 0.001, 1e-9);
  // A frame woken early by input takes no picture and waits for the loop's time.
  app_frame(*ctx, *app, 2.52);
  EXPECT_NEAR(ctx->repaint_requests.back(), 2.5 + 1.0 / 24 - 2.52 + 0.001, 1e-9);
  EXPECT_EQ(ctx->replacements, 0);
  app_frame(*ctx, *app, 2.5 + 1.0 / 24 + 0.001);
  EXPECT_EQ(ctx->replacements, 1);
  // The next picture is late (the channel is empty when it is due): look again in 16 ms.
  app_frame(*ctx, *app, 2.5 + 2.0 / 24 + 0.001);
  app_frame(*ctx, *app, 2.5 + 3.0 / 24 + 0.001);
  EXPECT_EQ(ctx->repaint_requests.back(), 0.016);
}
