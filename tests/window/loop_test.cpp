// The background loop: which folders make a loop, its frame order, the fps and
// rotation choices, and the decoder thread over the bounded channel.
#include <gtest/gtest.h>

#include <stb_image_write.h>

#include <array>
#include <thread>

#include "support/test_support.h"
#include "core/image.h"
#include "window/framework/background_loop.h"

using namespace q472;

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

namespace {
// A small JPEG of w x h pixels, all of one colour.
std::string jpeg(int w, int h, std::array<unsigned char, 3> rgb = {120, 120, 120}) {
  std::vector<unsigned char> px;
  for (int i = 0; i < w * h; ++i) px.insert(px.end(), rgb.begin(), rgb.end());
  std::string out;
  stbi_write_jpg_to_func(
      [](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); },
      &out, w, h, 3, px.data(), 80);
  return out;
}

std::vector<std::string> names_of(const std::vector<fs::path>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.filename().string());
  return out;
}

// Waits for the next frame without a fixed sleep: the decoder sends soon.
fw::RgbaImage next_frame(Receiver<fw::RgbaImage>& rx) {
  for (;;) {
    if (auto f = rx.try_receive()) return std::move(*f);
    std::this_thread::yield();
  }
}
}  // namespace

TEST(LoopFolders, WhichFilesAreFrames) {
  TempDir dir;
  const fs::path base = dir / "assets/launcher";
  struct Case {
    std::string name;
    std::vector<std::string> files;
    std::vector<std::string> frames;  // sorted; empty: no loop
  };
  const Case cases[] = {
      {"single", {"a.jpg"}, {}},
      {"mixed", {"a.jpg", "b.jpeg"}, {"a.jpg", "b.jpeg"}},
      {"upper", {"FRAME.JPG", "x.jpg"}, {}},
      {"dotonly", {".jpg", "a.jpg"}, {}},
      {"order", {"f2.jpg", "f10.jpg", "f1.jpg", "notes.txt"}, {"f1.jpg", "f10.jpg", "f2.jpg"}},
  };
  for (const auto& c : cases)
    for (const auto& f : c.files) write_file(base / c.name / f, "x");
  for (const auto& c : cases) {
    auto loops = find_loop_frames(dir.path(), {c.name});
    if (c.frames.empty()) {
      EXPECT_TRUE(loops.empty()) << c.name;
    } else {
      ASSERT_EQ(loops.size(), 1u) << c.name;
      EXPECT_EQ(names_of(loops[0]), c.frames) << c.name;
    }
  }
  EXPECT_TRUE(find_loop_frames(dir.path(), {"missing"}).empty());
}

TEST(LoopFolders, NamesInOrderAndTheBuiltInChoice) {
  TempDir dir;
  for (const char* f : {"a.jpg", "b.jpg"}) {
    write_file(dir / "assets/launcher/loop_city" / f, "x");
    write_file(dir / "assets/launcher/loop" / f, "x");
  }
  const LauncherConfig builtin = load_config();
  auto loops = find_loop_frames(dir.path(), loop_names(builtin));
  ASSERT_EQ(loops.size(), 2u);
  EXPECT_EQ(loops[choose_loop(2, loop_rotate(builtin), 12345)][0].parent_path().filename(), "loop_city");
  fs::remove_all(dir / "assets/launcher/loop_city");
  loops = find_loop_frames(dir.path(), loop_names(builtin));
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_EQ(loops[0][0].parent_path().filename(), "loop");
}

TEST(LoopSettings, NamesFpsAndRotation) {
  EXPECT_EQ(loop_names(Json{{"loops", "loop_city"}}), std::vector<std::string>{"loop"});
  EXPECT_EQ(loop_names(Json::object()), std::vector<std::string>{"loop"});
  EXPECT_TRUE(loop_names(Json{{"loops", Json::array()}}).empty());
  EXPECT_EQ(loop_names(Json{{"loops", Json::array({1, "b", nullptr, "a"})}}), (std::vector<std::string>{"b", "a"}));

  EXPECT_EQ(loop_fps(Json{{"loop_fps", 0.5}}), 1.0);
  EXPECT_EQ(loop_fps(Json{{"loop_fps", 60}}), 60.0);
  EXPECT_EQ(loop_fps(Json{{"loop_fps", 12.5}}), 12.5);
  EXPECT_EQ(loop_fps(Json{{"loop_fps", "30"}}), 24.0);
  EXPECT_EQ(loop_fps(Json::object()), 24.0);

  EXPECT_TRUE(loop_rotate(Json{{"loop_rotate", 1}}));
  EXPECT_FALSE(loop_rotate(Json{{"loop_rotate", 1.0}}));
  EXPECT_EQ(choose_loop(2, true, 1700000000), 0u);
  EXPECT_EQ(choose_loop(2, true, 1700000001), 1u);
  EXPECT_EQ(choose_loop(2, false, 1700000001), 0u);
  EXPECT_EQ(choose_loop(3, true, -5), 0u);
}

TEST(LoopDecoder, SkipsADamagedFrameAndPlaysTheOthersInTurn) {
  auto [tx, rx] = make_channel<fw::RgbaImage>(kLoopChannelCapacity);
  std::vector<std::vector<unsigned char>> frames;
  for (const std::string& f : {jpeg(8, 4), std::string("not a jpeg"), jpeg(16, 4)})
    frames.emplace_back(f.begin(), f.end());
  std::thread decoder(loop_decoder, std::move(frames), std::move(tx));
  std::vector<int> widths;
  for (int i = 0; i < 5; ++i) widths.push_back(next_frame(rx).width);
  EXPECT_EQ(widths, (std::vector<int>{8, 16, 8, 16, 8}));
  // The window goes: the decoder's next send fails and the thread ends.
  { auto gone = std::move(rx); }
  decoder.join();
}

// A picture with alpha under a frame's name arrives as it shows over the window's black:
// every frame is opaque, so the window draws it without blending.
TEST(LoopDecoder, SeeThroughPixelsArriveFlattenedOverBlack) {
  const std::vector<unsigned char> rgba = {200, 100, 50, 255, 200, 100, 50, 128, 200, 100, 50, 0};
  std::string png;
  stbi_write_png_to_func(
      [](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); },
      &png, 3, 1, 4, rgba.data(), 12);
  auto [tx, rx] = make_channel<fw::RgbaImage>(kLoopChannelCapacity);
  std::thread decoder(loop_decoder, std::vector<std::vector<unsigned char>>{{png.begin(), png.end()}}, std::move(tx));
  const fw::RgbaImage frame = next_frame(rx);
  { auto gone = std::move(rx); }
  decoder.join();
  // Blue, green, red, alpha: the order the window draws from.
  EXPECT_EQ(frame.pixels, (std::vector<std::uint8_t>{50, 100, 200, 255, 25, 50, 100, 255, 0, 0, 0, 255}));
}

// JPEG frames decode through libjpeg-turbo straight into the window's byte order; one it
// rejects as damaged is not shown as decoded.
TEST(LoopDecoder, AJpegArrivesOpaqueInTheWindowsByteOrder) {
  const std::string red = jpeg(16, 8, {200, 60, 20});
  auto [tx, rx] = make_channel<fw::RgbaImage>(kLoopChannelCapacity);
  std::thread decoder(loop_decoder, std::vector<std::vector<unsigned char>>{{red.begin(), red.end()}}, std::move(tx));
  const fw::RgbaImage frame = next_frame(rx);
  { auto gone = std::move(rx); }
  decoder.join();
  ASSERT_EQ(frame.width, 16);
  ASSERT_EQ(frame.pixels.size(), 16u * 8 * 4);
  for (std::size_t i = 0; i < frame.pixels.size(); i += 4) {
    // A JPEG keeps colours to within a few levels.
    EXPECT_NEAR(frame.pixels[i], 20, 4) << i;
    EXPECT_NEAR(frame.pixels[i + 1], 60, 4) << i;
    EXPECT_NEAR(frame.pixels[i + 2], 200, 4) << i;
    EXPECT_EQ(frame.pixels[i + 3], 255) << i;
  }

  const auto as_bytes = [](const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); };
  EXPECT_TRUE(decode_jpeg_bgra(as_bytes(red)));
  const std::string big = jpeg(64, 64, {10, 200, 30});
  EXPECT_FALSE(decode_jpeg_bgra(as_bytes(big.substr(0, big.size() / 2)))) << "truncated";
  EXPECT_FALSE(decode_jpeg_bgra(as_bytes(big), 32)) << "larger than the largest side";
  EXPECT_FALSE(decode_jpeg_bgra(as_bytes("not a jpeg at all")));
}

TEST(LoopDecoder, EndsWithoutFramesOrWhenNoneDecodes) {
  {
    auto [tx, rx] = make_channel<fw::RgbaImage>(kLoopChannelCapacity);
    std::thread decoder(loop_decoder, std::vector<std::vector<unsigned char>>{}, std::move(tx));
    decoder.join();
    EXPECT_FALSE(rx.try_receive());
  }
  {
    auto [tx, rx] = make_channel<fw::RgbaImage>(kLoopChannelCapacity);
    std::vector<std::vector<unsigned char>> frames = {{1, 2, 3}, {4, 5}};
    std::thread decoder(loop_decoder, std::move(frames), std::move(tx));
    decoder.join();  // one pass, nothing decoded: it ends instead of spinning
    EXPECT_FALSE(rx.try_receive());
  }
}

TEST(LoopSetup, StartsTheDecoderForTheChosenLoop) {
  TempDir dir;
  write_file(dir / "assets/launcher/loop/f1.jpg", jpeg(8, 8));
  write_file(dir / "assets/launcher/loop/f2.jpg", jpeg(8, 8));
  BackgroundLoop bl = setup_background_loop(dir.path(), Json{{"loop_fps", 30}});
  ASSERT_TRUE(bl.frames);
  EXPECT_EQ(bl.fps, 30.0);
  EXPECT_EQ(bl.next_frame_time, 0.0);
  EXPECT_FALSE(bl.texture);
  EXPECT_EQ(next_frame(*bl.frames).width, 8);

  BackgroundLoop none = setup_background_loop(dir.path(), Json{{"loops", Json::array()}});
  EXPECT_FALSE(none.frames);
}

TEST(LoopSetup, AFrameThatCannotBeReadIsLeftOut) {
  // A folder named like a frame counts as a frame file but cannot be read: the loop
  // plays the others and the set-up does not fail.
  TempDir dir;
  write_file(dir / "assets/launcher/loop/f1.jpg", jpeg(8, 8));
  fs::create_directories(dir / "assets/launcher/loop/f2.jpg");
  write_file(dir / "assets/launcher/loop/f3.jpg", jpeg(16, 8));
  BackgroundLoop bl;
  ASSERT_NO_THROW(bl = setup_background_loop(dir.path(), Json::object()));
  ASSERT_TRUE(bl.frames);
  std::vector<int> widths;
  for (int i = 0; i < 4; ++i) widths.push_back(next_frame(*bl.frames).width);
  EXPECT_EQ(widths, (std::vector<int>{8, 16, 8, 16}));
}
