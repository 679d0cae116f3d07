// The real window under Xvfb: the executable opens its borderless 1280 x 720 window,
// paints frames, shows the hover face of its close button, follows a drag from its top
// band, and closes when its close button is clicked. Screenshots go to <build>/window-screenshots/ for people to look at.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "support/env_guard.h"
#include "support/gl_driver.h"
#include "support/test_support.h"
#include "window/framework/framework.h"
#include "window/xvfb.h"

using namespace q472;

namespace fs = std::filesystem;
using namespace testing_support;
using namespace xvfb_test;

TEST(RealWindow, WithoutADisplayItSaysWhyAndExits1) {
  auto r = run_program(launcher_exe(), {launcher_exe().string(), "--mode=setup"},
                       {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("DISPLAY"), std::string::npos) << r.err;
}

TEST(RealWindow, OpensBorderlessPaintsAndClosesFromItsButton) {
  const auto xvfb = find_program("Xvfb");
  const auto xdotool = find_program("xdotool");
  const auto import = find_program("import");
  const auto convert = find_program("convert");
  const auto xprop = find_program("xprop");
  ASSERT_TRUE(xvfb && xdotool && import && convert && xprop)
      << "needs Xvfb, xdotool, xprop and ImageMagick (scripts/setup)";

  TempDir home;
  XvfbServer server(*xvfb, home / "xvfb.log");
  ASSERT_FALSE(server.display().empty()) << read_file(home / "xvfb.log");
  const std::string display = server.display();
  const std::map<std::string, std::optional<std::string>> xenv = {{"DISPLAY", display}};

  Child launcher(launcher_exe(), {"--mode=setup"}, with_gl_driver({"DISPLAY=" + display, "HOME=" + home.path().string()}),
                 home / "launcher.log");
  ASSERT_TRUE(launcher.started());

  auto window = launcher_window(*xdotool, launcher, xenv);
  ASSERT_TRUE(window) << "no window appeared";
  ASSERT_NE(*window, "ended") << read_file(home / "launcher.log");

  auto geometry = run_program(*xdotool, {xdotool->string(), "getwindowgeometry", *window}, xenv);
  EXPECT_NE(geometry.out.find("Geometry: 1280x720"), std::string::npos) << geometry.out;
  // Centred on the 1600 x 900 screen.
  EXPECT_NE(geometry.out.find("Position: 160,90"), std::string::npos) << geometry.out;
  // No system frame: the Motif hints ask for no decorations.
  auto hints = run_program(*xprop, {xprop->string(), "-id", *window, "_MOTIF_WM_HINTS"}, xenv);
  EXPECT_NE(hints.out.find("0x2, 0x0, 0x0"), std::string::npos) << hints.out;
  // Fixed: the size hints hold it at 1280 x 720.
  auto size_hints = run_program(*xprop, {xprop->string(), "-id", *window, "WM_NORMAL_HINTS"}, xenv);
  EXPECT_NE(size_hints.out.find("maximum size: 1280 by 720"), std::string::npos) << size_hints.out;
  auto title = run_program(*xprop, {xprop->string(), "-id", *window, "WM_CLASS"}, xenv);
  EXPECT_NE(title.out.find("q472-launcher"), std::string::npos) << title.out;

  const fs::path shots = binary_dir() / "window-screenshots";
  fs::create_directories(shots);
  const fs::path shot = shots / "setup.png";
  auto take = [&](const fs::path& to) {
    return run_program(*import, {import->string(), "-window", *window, to.string()}, xenv).exit_code == 0;
  };
  // Frames are painted: after the fade the close button's gold-brown frame shows.
  auto painted = wait_for([&]() -> std::optional<bool> {
    if (!take(shot)) return std::nullopt;
    auto px = pixel_at(*convert, shot, 1280 - 64 + 2, 18 + 22);
    auto sky = pixel_at(*convert, shot, 700, 300);
    if (!px || !sky || (*px)[0] < 60 || (*sky)[0] + (*sky)[1] + (*sky)[2] < 60) return std::nullopt;
    return true;
  });
  ASSERT_TRUE(painted) << "the window never showed its picture; see " << shot;

  // Hover: the close button turns red.
  run_program(*xdotool, {xdotool->string(), "mousemove", "--window", *window, "1238", "40"}, xenv);
  const fs::path hover_shot = shots / "setup-close-hovered.png";
  auto hovered = wait_for([&]() -> std::optional<bool> {
    if (!take(hover_shot)) return std::nullopt;
    auto px = pixel_at(*convert, hover_shot, 1238, 30);
    if (!px || !((*px)[0] > 120 && (*px)[1] < 80)) return std::nullopt;
    return true;
  });
  EXPECT_TRUE(hovered) << "no hover face; see " << hover_shot;

  // A press in the band at the top starts a window drag: the window follows the pointer
  // until the button is released.
  auto position = [&]() {
    auto r = run_program(*xdotool, {xdotool->string(), "getwindowgeometry", *window}, xenv);
    const auto at = r.out.find("Position: ");
    return at == std::string::npos ? std::string() : r.out.substr(at + 10, r.out.find(' ', at + 10) - at - 10);
  };
  auto xdo = [&](std::vector<std::string> args) {
    args.insert(args.begin(), xdotool->string());
    return run_program(*xdotool, args, xenv);
  };
  const std::string before = position();
  xdo({"mousemove", "--window", *window, "640", "50"});
  // A frame must see the pointer off the window buttons first: whether an item is
  // hovered comes from the frame before the press.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  xdo({"mousedown", "1"});
  auto moved = wait_for([&]() -> std::optional<std::string> {
    xdo({"mousemove_relative", "--", "6", "4"});
    const std::string now = position();
    return now != before ? std::optional<std::string>(now) : std::nullopt;
  }, 200);
  xdo({"mouseup", "1"});
  ASSERT_TRUE(moved) << "the window did not follow the drag";
  // Released: the window stays where the drag left it.
  const std::string after = wait_for([&]() -> std::optional<std::string> {
    const std::string a = position(), b = position();
    return a == b ? std::optional<std::string>(a) : std::nullopt;
  }).value_or("");
  xdo({"mousemove_relative", "--", "40", "40"});
  xdo({"mousemove_relative", "--", "-40", "-40"});
  EXPECT_EQ(position(), after);

  xdo({"mousemove", "--window", *window, "1238", "40"});
  auto hovered_again = wait_for([&]() -> std::optional<bool> {
    if (!take(hover_shot)) return std::nullopt;
    auto px = pixel_at(*convert, hover_shot, 1238, 30);
    if (!px || !((*px)[0] > 120 && (*px)[1] < 80)) return std::nullopt;
    return true;
  });
  ASSERT_TRUE(hovered_again);
  xdo({"click", "1"});
  EXPECT_EQ(launcher.wait(), 0) << read_file(home / "launcher.log");
}

TEST(RealWindow, AFrameThatThrowsEndsTheWindowWithItsReason) {
  const auto xvfb = find_program("Xvfb");
  ASSERT_TRUE(xvfb) << "needs Xvfb (scripts/setup)";
  TempDir home;
  XvfbServer server(*xvfb, home / "xvfb.log");
  ASSERT_FALSE(server.display().empty()) << read_file(home / "xvfb.log");
  const ScopedEnv display("DISPLAY", server.display());

  struct Throwing : fw::App {
    int* frames;
    explicit Throwing(int* f) : frames(f) {}
    void update(fw::Context& ctx) override {
      // Paint again soon on its own: a loaded machine may have delivered every event
      // before the first frame, and nothing else would wake the loop.
      ctx.request_repaint_after(0.016);
      ImGui::Begin("##half");
      // The second frame breaks off in the middle, its window left open.
      if (++*frames == 2) throw std::runtime_error("a screen broke");
      ImGui::End();
    }
  };
  int frames = 0;
  WindowOptions options;
  options.width = 320;
  options.height = 200;
  options.min_width = 100;
  options.min_height = 100;
  keep_gl_driver_loaded();
  auto ran = fw::run("Q472", options, [&](fw::Context&) { return std::make_unique<Throwing>(&frames); });
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "the window failed: a screen broke");
  EXPECT_EQ(frames, 2);
}
