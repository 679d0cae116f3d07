// The window fits the screen it opens on: the pixels per point come down (in half
// steps where one fits) until the whole window lies inside the monitor's work area,
// and the window opens centred there, its own close button on the screen.
#include <gtest/gtest.h>

#include "support/gl_driver.h"
#include "support/test_support.h"
#include "window/framework/framework.h"
#include "window/xvfb.h"

using namespace q472;

namespace fs = std::filesystem;
using namespace testing_support;
using namespace xvfb_test;

TEST(FitScreen, ScaleComesDownInHalfStepsUntilTheWindowFits) {
  struct Case {
    float display;
    fw::WorkArea area;
    float expected;
  };
  const Case cases[] = {
      {1.0f, {0, 0, 1920, 1080}, 1.0f},     // fits as it is
      {2.0f, {0, 0, 2560, 1440}, 2.0f},     // exactly the screen
      {2.0f, {0, 0, 1920, 1080}, 1.5f},     // 2560 x 1440 would not fit
      {1.5f, {0, 0, 1920, 1040}, 1.0f},     // a task bar takes 40 pixels
      {2.0f, {0, 32, 1920, 1048}, 1.0f},    // a top panel
      {1.25f, {0, 0, 1920, 1080}, 1.25f},   // the player's own step stays where it fits
      {1.75f, {0, 0, 2000, 1100}, 1.5f},    // the half step below it
      {3.0f, {0, 0, 3840, 2100}, 2.5f},     // a 4K screen with a task bar
      {1.0f, {0, 0, 1366, 728}, 1.0f},      // a small laptop screen, just enough
      {1.0f, {0, 0, 1024, 700}, 0.8f},      // no half step fits: the scale that just fits
      {1.0f, {0, 0, 320, 200}, 0.5f},       // never smaller than half
      {2.0f, {0, 0, 0, 0}, 2.0f},           // no work area known
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(fw::fitting_scale(c.display, 1280, 720, c.area), c.expected)
        << c.display << " on " << c.area.width << "x" << c.area.height;
    const float s = fw::fitting_scale(c.display, 1280, 720, c.area);
    if (c.area.width > 0 && c.expected > 0.5f) {
      EXPECT_LE(std::lround(1280 * s), c.area.width);
      EXPECT_LE(std::lround(720 * s), c.area.height);
    }
  }
}

// A 1920 x 1080 screen at 2 pixels per point: the window opens at 1.5, 1920 x 1080,
// centred, and its close button and big button are on the screen.
TEST(FitScreen, TwoPixelsPerPointOnA1080pScreenShowsTheWholeWindow) {
  const auto xvfb = find_program("Xvfb");
  const auto xdotool = find_program("xdotool");
  const auto import = find_program("import");
  const auto convert = find_program("convert");
  const auto xprop = find_program("xprop");
  ASSERT_TRUE(xvfb && xdotool && import && convert && xprop) << "needs Xvfb, xdotool, xprop and ImageMagick";

  TempDir home;
  XvfbServer server(*xvfb, home / "xvfb.log", "1920x1080");
  ASSERT_FALSE(server.display().empty()) << read_file(home / "xvfb.log");
  const std::string display = server.display();
  const std::map<std::string, std::optional<std::string>> xenv = {{"DISPLAY", display}};
  run_program(*xprop, {xprop->string(), "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER",
                       "Xft.dpi:\t192\n"},
              xenv);

  Child launcher(launcher_exe(), {"--mode=setup"}, with_gl_driver({"DISPLAY=" + display, "HOME=" + home.path().string()}),
                 home / "launcher.log");
  ASSERT_TRUE(launcher.started());
  auto window = launcher_window(*xdotool, launcher, xenv);
  ASSERT_TRUE(window) << "no window appeared";
  ASSERT_NE(*window, "ended") << read_file(home / "launcher.log");

  auto geometry = run_program(*xdotool, {xdotool->string(), "getwindowgeometry", *window}, xenv);
  EXPECT_NE(geometry.out.find("Geometry: 1920x1080"), std::string::npos) << geometry.out;
  EXPECT_NE(geometry.out.find("Position: 0,0"), std::string::npos) << geometry.out;

  // The whole screen, not the window: what a player sees.
  const fs::path shots = binary_dir() / "window-screenshots";
  fs::create_directories(shots);
  const fs::path shot = shots / "fit-1080p-at-2.png";
  // The close button's frame at the top right, 1.5 pixels a point.
  const int close_x = static_cast<int>((1280 - 64 + 2) * 1.5), close_y = static_cast<int>((18 + 22) * 1.5);
  // The setup screen's INSTALL face (warm, bright) inside the screen's lower half, once
  // the fade-in has brought it up.
  const auto warm = [&] {
    return count_pixels(*convert, shot, 0, 540, 1920, 540,
                        [](int r, int g, int b) { return r > 180 && g > 120 && b < 110 && r > b + 80; });
  };
  bool close_seen = false;
  auto painted = wait_for([&]() -> std::optional<bool> {
    if (run_program(*import, {import->string(), "-window", "root", shot.string()}, xenv).exit_code != 0)
      return std::nullopt;
    auto px = pixel_at(*convert, shot, close_x, close_y);
    if (!px || (*px)[0] < 60) return std::nullopt;
    close_seen = true;
    if (warm() <= 2000) return std::nullopt;
    return true;
  }, 100);
  ASSERT_TRUE(close_seen) << "the close button is not on the screen; see " << shot;
  EXPECT_TRUE(painted) << "no big button in the lower half; see " << shot;
}
