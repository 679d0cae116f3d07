// The setup and uninstall screens under Xvfb as a player meets them with a folder named
// in three scripts, a folder too long for its panel and the keyboard alone: Tab shows
// its mark on INSTALL and Space installs; Tab and Space on REMOVE take it all away.
// Screenshots at 1 and 2 pixels per point go to <build>/window-screenshots/keys-*.png.
#include <gtest/gtest.h>

#include <signal.h>

#include "install/install.h"
#include "install/standin_env.h"
#include "support/test_support.h"
#include "window/xvfb.h"

#include <imgui.h>
#include <imgui_internal.h>

namespace {
namespace fs = std::filesystem;
using install_test::StandinEnv;
using namespace testing_support;
using namespace xvfb_test;

struct Tools {
  std::optional<fs::path> xvfb = find_program("Xvfb"), xdotool = find_program("xdotool"),
                          import = find_program("import"), convert = find_program("convert"),
                          compare = find_program("compare"), xprop = find_program("xprop");
  bool all() const { return xvfb && xdotool && import && convert && compare && xprop; }
};

// A display at 1 or 2 pixels per point (Xft.dpi 192 announced before any client).
class Display {
 public:
  Display(const Tools& tools, const fs::path& log, int scale)
      : server_(*tools.xvfb, log, scale == 2 ? "2560x1440" : "1600x900"), name_(server_.display()) {
    if (!name_.empty() && scale == 2)
      run_program(*tools.xprop, {tools.xprop->string(), "-root", "-f", "RESOURCE_MANAGER", "8s", "-set",
                                 "RESOURCE_MANAGER", "Xft.dpi:\t192\n"},
                  {{"DISPLAY", name_}});
  }
  const std::string& name() const { return name_; }
  std::map<std::string, std::optional<std::string>> env() const { return {{"DISPLAY", name_}}; }

 private:
  XvfbServer server_;
  std::string name_;
};

fs::path shots_dir() {
  const fs::path d = binary_dir() / "window-screenshots";
  fs::create_directories(d);
  return d;
}

struct Rgb {
  int r, g, b;
};

// Every pixel of a region of a screenshot.
std::vector<Rgb> region(const fs::path& convert, const fs::path& png, int x, int y, int w, int h) {
  auto out = run_program(convert, {convert.string(), png.string(), "-crop",
                                   std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" +
                                       std::to_string(y),
                                   "-depth", "8", "txt:-"});
  std::vector<Rgb> px;
  std::istringstream lines(out.out);
  std::string line;
  while (std::getline(lines, line)) {
    const auto hash = line.find('#');
    if (line.empty() || line[0] == '#' || hash == std::string::npos || line.size() < hash + 7) continue;
    px.push_back({std::stoi(line.substr(hash + 1, 2), nullptr, 16), std::stoi(line.substr(hash + 3, 2), nullptr, 16),
                  std::stoi(line.substr(hash + 5, 2), nullptr, 16)});
  }
  return px;
}

// The focus mark's light gold.
int mark_pixels(const std::vector<Rgb>& px) {
  return static_cast<int>(std::count_if(px.begin(), px.end(), [](const Rgb& p) {
    return std::abs(p.r - 255) < 30 && std::abs(p.g - 221) < 30 && std::abs(p.b - 140) < 40;
  }));
}
// The panel's light text (#ddd2bc and brighter) and its red (214, 96, 70); not the
// sunset's orange or the dark hills behind them.
int text_pixels(const std::vector<Rgb>& px) {
  return static_cast<int>(std::count_if(px.begin(), px.end(), [](const Rgb& p) {
    const bool light = p.r > 190 && p.g > 180 && p.b > 160;
    const bool red = std::abs(p.r - 214) < 25 && std::abs(p.g - 96) < 25 && std::abs(p.b - 70) < 25;
    return light || red;
  }));
}

struct Session {
  const Tools& tools;
  const Display& display;
  std::string window;
  int scale = 1;
  std::string xdo(std::vector<std::string> args) const {
    args.insert(args.begin(), tools.xdotool->string());
    return run_program(*tools.xdotool, args, display.env()).out;
  }
  bool wait_painted(Child& launcher, const fs::path& scratch) {
    auto w = launcher_window(*tools.xdotool, launcher, display.env());
    if (!w || *w == "ended") return false;
    window = *w;
    const fs::path png = scratch / "painted.png";
    auto lit = wait_for([&]() -> std::optional<bool> {
      if (run_program(*tools.import, {tools.import->string(), "-window", window, png.string()}, display.env())
              .exit_code != 0)
        return std::nullopt;
      auto px = pixel_at(*tools.convert, png, 700 * scale, 200 * scale);
      if (!px || (*px)[0] + (*px)[1] + (*px)[2] < 60) return std::nullopt;
      return true;
    });
    if (!lit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    return true;
  }
  fs::path shot(const std::string& name) const {
    const fs::path to = shots_dir() / name;
    run_program(*tools.import, {tools.import->string(), "-window", window, to.string()}, display.env());
    return to;
  }
  void key(const std::string& k) const {
    xdo({"key", "--window", window, k});
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  // Presses Tab until the mark shows around a rect (in points); the screenshot then.
  std::optional<fs::path> tab_to(const ImRect& r, const std::string& name, int most = 8) const {
    for (int i = 0; i < most; ++i) {
      key("Tab");
      const fs::path png = shot(name);
      // The mark's top edge, 2 to 4 points above the control.
      const auto edge = region(*tools.convert, png, static_cast<int>(r.Min.x) * scale,
                               static_cast<int>(r.Min.y - 5) * scale, static_cast<int>(r.GetWidth()) * scale, 4 * scale);
      if (mark_pixels(edge) > r.GetWidth() * scale / 2) return png;
    }
    return std::nullopt;
  }
};

std::vector<std::string> child_env(const StandinEnv& env, const Display& display) {
  std::vector<std::string> out = {"DISPLAY=" + display.name()};
  for (const auto& [k, v] : env.vars())
    if (v) out.push_back(k + "=" + *v);
  return out;
}

template <class F>
bool eventually(F done, int seconds = 30) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::vector<pid_t> processes_of(const fs::path& exe) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code lec;
    if (fs::read_symlink(e.path() / "exe", lec) == exe && !lec) out.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return out;
}

const ImRect kInstall(ImVec2(1280 - 360, 720 - 120), ImVec2(1280 - 40, 720 - 32));
const ImRect kRemoveRect = kInstall;
// A folder whose name holds Chinese, Greek and Cyrillic letters.
const std::string kWorldName = "游戏 Παιχνίδια Игры";

class KeyboardWindow : public ::testing::TestWithParam<int> {};

TEST_P(KeyboardWindow, AFolderInThreeScriptsInstallsAndUninstallsWithTheKeyboardAlone) {
  const int scale = GetParam();
  Tools tools;
  if (!tools.all()) GTEST_SKIP() << "needs Xvfb, xdotool, xprop and ImageMagick";
  StandinEnv env;
  Display display(tools, env.root / "xvfb.log", scale);
  ASSERT_FALSE(display.name().empty()) << read_file(env.root / "xvfb.log");
  const std::string px = std::to_string(scale) + "x";
  const fs::path dir = env.root / kWorldName / "Q472";
  const fs::path exe = dir / kInstalledExeName;
  struct Copies {
    fs::path exe;
    ~Copies() {
      for (pid_t p : processes_of(exe)) ::kill(p, SIGTERM);
    }
  } copies{exe};

  fs::path field_world, field_marks;
  {
    // The same screen with question marks in place of the letters: the letters must
    // not look like them.
    Child plain(launcher_variant("test"), {"--mode=setup", "--dir=" + (env.root / "?? ?????????? ????" / "Q472").string()},
                child_env(env, display), env.root / "plain.log");
    Session s{tools, display, {}, scale};
    ASSERT_TRUE(s.wait_painted(plain, env.root.path())) << read_file(env.root / "plain.log");
    field_marks = s.shot("keys-setup-marks-" + px + ".png");
  }
  Child launcher(launcher_variant("test"), {"--mode=setup", "--dir=" + dir.string()}, child_env(env, display),
                 env.root / "setup.log");
  Session s{tools, display, {}, scale};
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

  auto focused = s.tab_to(kInstall, "keys-setup-focus-" + px + ".png");
  ASSERT_TRUE(focused) << "no focus mark around INSTALL after Tab; see " << s.shot("keys-setup-nofocus-" + px + ".png");
  s.key("space");
  ASSERT_TRUE(eventually([&] { return launcher.poll().has_value(); })) << "INSTALL did not answer Space";
  EXPECT_EQ(launcher.wait(), 0) << read_file(env.root / "setup.log");
  ASSERT_TRUE(fs::exists(exe));
  ASSERT_TRUE(eventually([&] { return !processes_of(exe).empty(); }));
  for (pid_t p : processes_of(exe)) ::kill(p, SIGTERM);
  ASSERT_TRUE(eventually([&] { return processes_of(exe).empty(); }));

  fs::remove(env.log);
  Child remover(exe, {"--uninstall"}, child_env(env, display), env.root / "uninstall.log");
  Session u{tools, display, {}, scale};
  ASSERT_TRUE(u.wait_painted(remover, env.root.path())) << read_file(env.root / "uninstall.log");
  // KEEP first, then REMOVE: Tab goes on until the mark is around REMOVE.
  auto on_remove = u.tab_to(kRemoveRect, "keys-uninstall-focus-" + px + ".png");
  ASSERT_TRUE(on_remove) << "no focus mark around REMOVE";
  u.key("Return");
  ASSERT_TRUE(eventually([&] { return remover.poll().has_value(); })) << "REMOVE did not answer Enter";
  EXPECT_EQ(remover.wait(), 0);
  EXPECT_TRUE(eventually([&] { return !fs::exists(dir); })) << "the install folder stayed";
}

// Nothing before the keyboard moves: a mouse player sees no mark, and Space then does
// nothing.
TEST_P(KeyboardWindow, NoMarkAndNoActionBeforeTheKeyboardMoves) {
  const int scale = GetParam();
  Tools tools;
  if (!tools.all()) GTEST_SKIP() << "needs Xvfb, xdotool, xprop and ImageMagick";
  StandinEnv env;
  Display display(tools, env.root / "xvfb.log", scale);
  ASSERT_FALSE(display.name().empty());
  Child launcher(launcher_variant("test"), {"--mode=setup", "--dir=" + (env.root / "Q472").string()},
                 child_env(env, display), env.root / "setup.log");
  Session s{tools, display, {}, scale};
  ASSERT_TRUE(s.wait_painted(launcher, env.root.path()));
  s.key("space");
  s.key("Return");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const fs::path png = s.shot("keys-setup-nomark-" + std::to_string(scale) + "x.png");
  EXPECT_FALSE(launcher.poll().has_value()) << "a key acted on a control that shows no mark";
  const auto edge = region(*tools.convert, png, static_cast<int>(kInstall.Min.x) * scale,
                           static_cast<int>(kInstall.Min.y - 5) * scale, 320 * scale, 4 * scale);
  EXPECT_LT(mark_pixels(edge), 10);
}

// A folder far too long for the uninstall panel keeps inside its frame, loses letters
// from its middle, and the red reason below it stays in the panel too.
TEST_P(KeyboardWindow, ALongFolderAndItsErrorKeepInsideTheUninstallPanel) {
  const int scale = GetParam();
  Tools tools;
  if (!tools.all()) GTEST_SKIP() << "needs Xvfb, xdotool, xprop and ImageMagick";
  StandinEnv env;
  Display display(tools, env.root / "xvfb.log", scale);
  ASSERT_FALSE(display.name().empty());
  std::string long_dir = "Games";
  for (int i = 0; i < 12; ++i) long_dir += "/A Rather Long Folder Name " + std::to_string(i);
  // A relative folder: REMOVE refuses it and says why in red.
  Child launcher(launcher_variant("test"), {"--mode=uninstall", "--dir=" + long_dir + "/%USERNAME%"},
                 child_env(env, display), env.root / "launcher.log");
  Session s{tools, display, {}, scale};
  ASSERT_TRUE(s.wait_painted(launcher, env.root.path()));
  // REMOVE refuses the relative folder each time it is pressed, so a press that came
  // before the screen took input (a busy machine) is simply made again.
  auto press_remove = [&] {
    s.xdo({"mousemove", "--window", s.window, std::to_string(1080 * scale), std::to_string(644 * scale)});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    s.xdo({"click", "1"});
    s.xdo({"mousemove", "--window", s.window, std::to_string(700 * scale), std::to_string(60 * scale)});
  };
  auto red_inside = [&](const fs::path& shot) {
    const auto inside = region(*tools.convert, shot, 62 * scale, 380 * scale, 390 * scale, 90 * scale);
    return std::count_if(inside.begin(), inside.end(),
                         [](const Rgb& p) { return p.r >= 150 && p.g < 120 && p.b < 100; });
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
  EXPECT_LE(text_pixels(region(*tools.convert, png, 40 * scale, 494 * scale, 430 * scale, 30 * scale)), 4 * scale)
      << "text below the panel; see " << png;
  EXPECT_LE(text_pixels(region(*tools.convert, png, 478 * scale, 320 * scale, 50 * scale, 150 * scale)), 4 * scale)
      << "text right of the panel; see " << png;
  // The red reason shows inside the panel.
  EXPECT_GT(red_inside(png), 20 * scale) << "no red reason inside the panel; see " << png;
}

INSTANTIATE_TEST_SUITE_P(Scales, KeyboardWindow, ::testing::Values(1, 2),
                         [](const auto& info) { return std::to_string(info.param) + "x"; });

}  // namespace
