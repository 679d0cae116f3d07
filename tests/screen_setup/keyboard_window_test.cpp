// The setup and uninstall screens under Xvfb as a player meets them with a folder named
// in three scripts, a folder too long for its panel and the keyboard alone: Tab shows
// its mark on INSTALL and Space installs; Tab and Space on REMOVE take it all away.
// Screenshots at 1 and 2 pixels per point go to <build>/window-screenshots/keys-*.png.
#include <gtest/gtest.h>

#include <signal.h>

#include <vector>

#include "install/install.h"
#include "screen_setup/setup_window.h"
#include "support/test_support.h"

#include <imgui.h>
#include <imgui_internal.h>

using namespace q472;

namespace {
namespace fs = std::filesystem;
using install_test::StandinEnv;
using namespace testing_support;
using namespace setup_window_test;

// The focus mark's light gold.
bool is_mark(int r, int g, int b) { return std::abs(r - 255) < 30 && std::abs(g - 221) < 30 && std::abs(b - 140) < 40; }
// The panel's light text (#ddd2bc and brighter) and its red (214, 96, 70); not the
// sunset's orange or the dark hills behind them.
bool is_text(int r, int g, int b) {
  const bool light = r > 190 && g > 180 && b > 160;
  const bool red = std::abs(r - 214) < 25 && std::abs(g - 96) < 25 && std::abs(b - 70) < 25;
  return light || red;
}

// Light text pixels per row of a region of a screenshot.
std::vector<int> text_rows(const fs::path& convert, const fs::path& png, int x, int y, int w, int h) {
  std::vector<int> rows(h, 0);
  for_each_pixel(convert, png, x, y, w, h, [&](int, int row, int r, int g, int b) {
    if (r > 178 && g > 165 && b > 153) ++rows[row];
  });
  return rows;
}

// Presses Tab until the mark shows around a rect (in points); the screenshot then.
std::optional<fs::path> tab_to(const Session& s, const ImRect& r, const std::string& name, int most = 8) {
  const int scale = s.scale;
  for (int i = 0; i < most; ++i) {
    s.key("Tab");
    const fs::path png = s.shot(name);
    // The mark's top edge, 2 to 4 points above the control.
    const int edge = count_pixels(*s.tools.convert, png, static_cast<int>(r.Min.x) * scale,
                                  static_cast<int>(r.Min.y - 5) * scale, static_cast<int>(r.GetWidth()) * scale,
                                  4 * scale, is_mark);
    if (edge > r.GetWidth() * scale / 2) return png;
  }
  return std::nullopt;
}

const ImRect kInstall(ImVec2(1280 - 360, 720 - 120), ImVec2(1280 - 40, 720 - 32));
const ImRect kRemoveRect(ImVec2(1280 - 700, 720 - 120), ImVec2(1280 - 380, 720 - 32));
// A folder whose name holds Chinese, Greek and Cyrillic letters.
const std::string kWorldName = "游戏 Παιχνίδια Игры";

// A display at the parameter's pixels per point, with the stand-ins' environment.
class KeyboardWindow : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!tools.all() || !tools.compare) GTEST_SKIP() << "needs Xvfb, xdotool, xprop and ImageMagick";
    display.emplace(tools, env.root / "xvfb.log", scale);
    ASSERT_FALSE(display->name().empty()) << read_file(env.root / "xvfb.log");
  }
  const int scale = GetParam();
  Tools tools;
  StandinEnv env;
  std::optional<Display> display;
};

TEST_P(KeyboardWindow, AFolderInThreeScriptsInstallsAndUninstallsWithTheKeyboardAlone) {
  const std::string px = std::to_string(scale) + "x";
  const fs::path dir = env.root / kWorldName / "Q472";
  const fs::path exe = dir / kInstalledExeName;
  InstalledCopies copies{exe};

  fs::path field_world, field_marks;
  {
    // The same screen with question marks in place of the letters: the letters must
    // not look like them.
    Child plain(launcher_variant("test"), {"--mode=setup", "--dir=" + (env.root / "?? ?????????? ????" / "Q472").string()},
                child_env(env, *display), env.root / "plain.log");
    Session s{tools, *display, {}, scale};
    ASSERT_TRUE(s.wait_painted(plain, env.root.path())) << read_file(env.root / "plain.log");
    field_marks = s.shot("keys-setup-marks-" + px + ".png");
  }
  Child launcher(launcher_variant("test"), {"--mode=setup", "--dir=" + dir.string()}, child_env(env, *display),
                 env.root / "setup.log");
  Session s{tools, *display, {}, scale};
  ASSERT_TRUE(s.wait_painted(launcher, env.root.path())) << read_file(env.root / "setup.log");
  // The system's font is found and baked once the text is shown: a frame or two later.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  field_world = s.shot("keys-setup-world-" + px + ".png");
  // The folder field: right of "Change…" in the panel's third row.
  const int fx = 200 * scale, fy = 360 * scale, fw = 280 * scale, fh = 30 * scale;
  auto diff = run_program(*tools.compare, {tools.compare->string(), "-metric", "AE", "-extract",
                                           std::to_string(fw) + "x" + std::to_string(fh) + "+" + std::to_string(fx) +
                                               "+" + std::to_string(fy),
                                           field_world.string(), field_marks.string(), "null:"});
  EXPECT_GT(std::atof(diff.err.c_str()), 200.0 * scale * scale)
      << "the three scripts look like question marks; see " << field_world;
  // Greek and Cyrillic letters stand no taller than the built-in font's: above the
  // first row the question marks reach, the world's field holds next to no text.
  const auto world_rows = text_rows(*tools.convert, field_world, fx, fy, fw, fh);
  const auto marks_rows = text_rows(*tools.convert, field_marks, fx, fy, fw, fh);
  // A row counts as the marks' top once it holds more than a stray pixel or two.
  int top = 0;
  while (top < fh && marks_rows[top] <= 2 * scale) ++top;
  ASSERT_LT(top, fh) << "no text in the field; see " << field_marks;
  int above = 0, total = 0;
  for (int row = 0; row < fh; ++row) {
    total += world_rows[row];
    if (row < top) above += world_rows[row];
  }
  EXPECT_LT(above * 100, total * 3) << above << " of " << total
                                     << " text pixels stand above the built-in font's letters; see " << field_world;

  auto focused = tab_to(s, kInstall, "keys-setup-focus-" + px + ".png");
  ASSERT_TRUE(focused) << "no focus mark around INSTALL after Tab; see " << s.shot("keys-setup-nofocus-" + px + ".png");
  s.key("space");
  ASSERT_TRUE(eventually([&] { return launcher.poll().has_value(); })) << "INSTALL did not answer Space";
  EXPECT_EQ(launcher.wait(), 0) << read_file(env.root / "setup.log");
  ASSERT_TRUE(fs::exists(exe));
  ASSERT_TRUE(eventually([&] { return !processes_of(exe).empty(); }));
  for (pid_t p : processes_of(exe)) ::kill(p, SIGTERM);
  ASSERT_TRUE(eventually([&] { return processes_of(exe).empty(); }));

  fs::remove(env.log);
  Child remover(exe, {"--uninstall"}, child_env(env, *display), env.root / "uninstall.log");
  Session u{tools, *display, {}, scale};
  ASSERT_TRUE(u.wait_painted(remover, env.root.path())) << read_file(env.root / "uninstall.log");
  // KEEP first, then REMOVE: Tab goes on until the mark is around REMOVE.
  auto on_remove = tab_to(u, kRemoveRect, "keys-uninstall-focus-" + px + ".png");
  ASSERT_TRUE(on_remove) << "no focus mark around REMOVE";
  u.key("Return");
  ASSERT_TRUE(eventually([&] { return remover.poll().has_value(); })) << "REMOVE did not answer Enter";
  EXPECT_EQ(remover.wait(), 0);
  EXPECT_TRUE(eventually([&] { return !fs::exists(dir); })) << "the install folder stayed";
}

// Nothing before the keyboard moves: a mouse player sees no mark, and Space then does
// nothing.
TEST_P(KeyboardWindow, NoMarkAndNoActionBeforeTheKeyboardMoves) {
  Child launcher(launcher_variant("test"), {"--mode=setup", "--dir=" + (env.root / "Q472").string()},
                 child_env(env, *display), env.root / "setup.log");
  Session s{tools, *display, {}, scale};
  ASSERT_TRUE(s.wait_painted(launcher, env.root.path()));
  s.key("space");
  s.key("Return");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const fs::path png = s.shot("keys-setup-nomark-" + std::to_string(scale) + "x.png");
  EXPECT_FALSE(launcher.poll().has_value()) << "a key acted on a control that shows no mark";
  const int edge = count_pixels(*tools.convert, png, static_cast<int>(kInstall.Min.x) * scale,
                                static_cast<int>(kInstall.Min.y - 5) * scale, 320 * scale, 4 * scale, is_mark);
  EXPECT_LT(edge, 10);
}

// A folder far too long for the uninstall panel keeps inside its frame, loses letters
// from its middle, and the red reason below it stays in the panel too.
TEST_P(KeyboardWindow, ALongFolderAndItsErrorKeepInsideTheUninstallPanel) {
  std::string long_dir = "Games";
  for (int i = 0; i < 12; ++i) long_dir += "/A Rather Long Folder Name " + std::to_string(i);
  // A relative folder: REMOVE refuses it and says why in red.
  Child launcher(launcher_variant("test"), {"--mode=uninstall", "--dir=" + long_dir + "/%USERNAME%"},
                 child_env(env, *display), env.root / "launcher.log");
  Session s{tools, *display, {}, scale};
  ASSERT_TRUE(s.wait_painted(launcher, env.root.path()));
  // REMOVE refuses the relative folder each time it is pressed, so a press that came
  // before the screen took input (a busy machine) is simply made again.
  auto press_remove = [&] {
    s.click(740 * scale, 644 * scale);
    s.xdo({"mousemove", "--window", s.window, std::to_string(700 * scale), std::to_string(60 * scale)});
  };
  auto red_inside = [&](const fs::path& shot) {
    return count_pixels(*tools.convert, shot, 62 * scale, 380 * scale, 390 * scale, 90 * scale,
                        [](int r, int g, int b) { return r >= 150 && g < 120 && b < 100; });
  };
  fs::path png;
  for (int i = 0; i < 20; ++i) {
    if (i % 4 == 0) press_remove();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    png = s.shot("keys-uninstall-long-" + std::to_string(scale) + "x.png");
    if (red_inside(png) > 20 * scale) break;
  }
  EXPECT_FALSE(launcher.poll().has_value());
  // The panel: (36, 290) to (476, 490). Below its frame and right of it no text.
  // (A star or two may shine there.)
  EXPECT_LE(count_pixels(*tools.convert, png, 40 * scale, 494 * scale, 430 * scale, 30 * scale, is_text), 4 * scale)
      << "text below the panel; see " << png;
  EXPECT_LE(count_pixels(*tools.convert, png, 478 * scale, 320 * scale, 50 * scale, 150 * scale, is_text), 4 * scale)
      << "text right of the panel; see " << png;
  // The red reason shows inside the panel.
  EXPECT_GT(red_inside(png), 20 * scale) << "no red reason inside the panel; see " << png;
}

// A click made and left in one breath (the pointer is away before a slow frame has
// looked at it) still presses the button it was made on: REMOVE answers the relative
// folder with its red reason.
TEST_P(KeyboardWindow, AClickLeftAtOnceStillPressesItsButton) {
  Child launcher(launcher_variant("test"), {"--mode=uninstall", "--dir=Games/Q472/%USERNAME%"},
                 child_env(env, *display), env.root / "launcher.log");
  Session s{tools, *display, {}, scale};
  ASSERT_TRUE(s.wait_painted(launcher, env.root.path()));
  const auto red = [&](const fs::path& shot) {
    return count_pixels(*tools.convert, shot, 62 * scale, 380 * scale, 390 * scale, 90 * scale,
                        [](int r, int g, int b) { return r >= 150 && g < 120 && b < 100; });
  };
  // One xdotool call: the move onto REMOVE, the click and the move away reach the
  // window together. The click is made once: the same click tried again would find
  // the window between frames some time.
  s.xdo({"mousemove", "--window", s.window, std::to_string(740 * scale), std::to_string(644 * scale), "click", "1",
         "mousemove", "--window", s.window, std::to_string(700 * scale), std::to_string(60 * scale)});
  fs::path png;
  bool shown = false;
  for (int k = 0; k < 20 && !shown; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    png = s.shot("keys-uninstall-quick-click-" + std::to_string(scale) + "x.png");
    shown = red(png) > 20 * scale;
  }
  EXPECT_TRUE(shown) << "the click was lost; see " << png;
  EXPECT_FALSE(launcher.poll().has_value());
}

INSTANTIATE_TEST_SUITE_P(Scales, KeyboardWindow, ::testing::Values(1, 2),
                         [](const auto& info) { return std::to_string(info.param) + "x"; });

}  // namespace
