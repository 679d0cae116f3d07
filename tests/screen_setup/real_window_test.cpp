// The setup and uninstall screens in the real window under Xvfb, clicked with xdotool
// where a player clicks (1280 x 720 at 1 pixel per point): INSTALL installs and hands
// over to the installed copy, REMOVE of that copy takes everything away. Screenshots of
// both screens at 1 and 2 pixels per point go to <build>/window-screenshots/.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>

#include "install/install.h"
#include "install/standin_env.h"
#include "support/test_support.h"
#include "window/xvfb.h"

namespace {
namespace fs = std::filesystem;
using install_test::StandinEnv;
using namespace testing_support;
using namespace xvfb_test;

struct Tools {
  std::optional<fs::path> xvfb = find_program("Xvfb"), xdotool = find_program("xdotool"),
                          import = find_program("import"), convert = find_program("convert"),
                          xprop = find_program("xprop");
  bool all() const { return xvfb && xdotool && import && convert && xprop; }
};

// An Xvfb server of a given size; at 2 pixels per point it announces Xft.dpi 192 (kept
// when its clients come and go: the server does not reset).
class Display {
 public:
  Display(const Tools& tools, const fs::path& log, int width, int height, bool hidpi)
      : server_(*tools.xvfb, log, std::to_string(width) + "x" + std::to_string(height)), name_(server_.display()) {
    if (name_.empty()) return;
    if (hidpi)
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

// The processes (other than this one) that run a given executable.
std::vector<pid_t> processes_of(const fs::path& exe) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code lec;
    const fs::path target = fs::read_symlink(e.path() / "exe", lec);
    if (!lec && target == exe) out.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return out;
}

// Ends, by their ids, the copies of the installed launcher the test made start.
struct InstalledCopies {
  fs::path exe;
  ~InstalledCopies() {
    for (pid_t p : processes_of(exe)) ::kill(p, SIGTERM);
  }
};

struct Session {
  const Tools& tools;
  const Display& display;
  std::string window;
  std::string xdo(std::vector<std::string> args) const {
    args.insert(args.begin(), tools.xdotool->string());
    return run_program(*tools.xdotool, args, display.env()).out;
  }
  // The window once it shows its picture (the sky above the panel is lit) and the
  // fade-in is over.
  bool wait_painted(Child& launcher, const fs::path& scratch, int scale = 1) {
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
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    return true;
  }
  void shot(const std::string& name) const {
    run_program(*tools.import, {tools.import->string(), "-window", window, (shots_dir() / name).string()},
                display.env());
  }
  void click(int x, int y) const {
    xdo({"mousemove", "--window", window, std::to_string(x), std::to_string(y)});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    xdo({"click", "1"});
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

TEST(SetupWindow, InstallHandsOverToTheInstalledCopyWhoseRemoveTakesEverythingAway) {
  Tools tools;
  if (!tools.all()) GTEST_SKIP() << "needs Xvfb, xdotool, xprop and ImageMagick";
  StandinEnv env;
  Display display(tools, env.root / "xvfb.log", 1600, 900, false);
  ASSERT_FALSE(display.name().empty()) << read_file(env.root / "xvfb.log");
  const fs::path dir = env.root / "Q472";
  const fs::path exe = dir / kInstalledExeName;
  InstalledCopies copies{exe};

  // Setup: INSTALL at (right - 360, bottom - 120) to (right - 40, bottom - 32).
  {
    Child launcher(launcher_variant("test"), {"--mode=setup", "--dir=" + dir.string()}, child_env(env, display),
                   env.root / "setup.log");
    Session s{tools, display, {}};
    ASSERT_TRUE(s.wait_painted(launcher, env.root.path())) << read_file(env.root / "setup.log");
    s.shot("setup-1x.png");
    s.click(1080, 644);
    ASSERT_TRUE(eventually([&] { return launcher.poll().has_value(); })) << "the setup window stayed open";
    EXPECT_EQ(launcher.wait(), 0) << read_file(env.root / "setup.log");
  }
  EXPECT_TRUE(fs::exists(exe));
  EXPECT_EQ(read_file(dir / ".q472" / "launcher"), "Q472 launcher install\n");
  EXPECT_TRUE(fs::exists(dir / ".q472" / "icon.ico"));
  env.expect_shortcuts(exe, dir, dir / ".q472" / "icon.ico");
  EXPECT_EQ(env.calls_of("powershell").size(), 2u);
  const auto reg_adds = env.calls_of("reg");
  ASSERT_EQ(reg_adds.size(), 7u);
  for (std::size_t i = 0; i < reg_adds.size(); ++i) {
    EXPECT_EQ(reg_adds[i].at(1), "add");
    EXPECT_EQ(reg_adds[i].at(4), install_test::kValueOrder[i]);
  }

  // The installed copy was started in its folder with no arguments; it is not needed here.
  std::vector<pid_t> running;
  ASSERT_TRUE(eventually([&] { return !(running = processes_of(exe)).empty(); })) << "the installed copy never ran";
  {
    const fs::path proc = "/proc/" + std::to_string(running[0]);
    EXPECT_EQ(fs::read_symlink(proc / "cwd"), dir);
    std::string cmdline = read_file(proc / "cmdline");
    EXPECT_EQ(cmdline, exe.string() + std::string(1, '\0'));
  }
  for (pid_t p : running) ::kill(p, SIGTERM);
  ASSERT_TRUE(eventually([&] { return processes_of(exe).empty(); }));

  // The installed copy with --uninstall: REMOVE at the same rect.
  fs::remove(env.log);
  {
    Child launcher(exe, {"--uninstall"}, child_env(env, display), env.root / "uninstall.log");
    Session s{tools, display, {}};
    ASSERT_TRUE(s.wait_painted(launcher, env.root.path())) << read_file(env.root / "uninstall.log");
    s.shot("uninstall-1x.png");
    s.click(1080, 644);
    ASSERT_TRUE(eventually([&] { return launcher.poll().has_value(); })) << "the uninstall window stayed open";
    EXPECT_EQ(launcher.wait(), 0) << read_file(env.root / "uninstall.log");
  }
  EXPECT_FALSE(fs::exists(env.start_menu_link()));
  EXPECT_FALSE(fs::exists(env.desktop_link()));
  // cmd runs detached: the window may end before the stand-in has written its call down.
  ASSERT_TRUE(eventually([&] { return env.calls().size() >= 2; })) << "cmd never ran";
  const auto calls = env.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"reg", "delete", kUninstallKey, "/f"}));
  EXPECT_EQ(calls[1], (std::vector<std::string>{
                          "cmd", "/C", "ping -n 3 127.0.0.1 >NUL & rmdir /S /Q \"" + dir.string() + "\""}));
  EXPECT_TRUE(env.values().empty());
  // The removal waits about two seconds, then the folder goes with the copy in it.
  EXPECT_TRUE(eventually([&] { return !fs::exists(dir); })) << "the install folder stayed";
}

TEST(SetupWindow, ARemovalItWouldNotDoAsShownStaysOnScreenWithItsReason) {
  Tools tools;
  if (!tools.all()) GTEST_SKIP() << "needs Xvfb, xdotool, xprop and ImageMagick";
  StandinEnv env;
  Display display(tools, env.root / "xvfb.log", 1600, 900, false);
  ASSERT_FALSE(display.name().empty());
  Child launcher(launcher_variant("test"), {"--mode=uninstall", "--dir=Games/%USERNAME%"}, child_env(env, display),
                 env.root / "launcher.log");
  Session s{tools, display, {}};
  ASSERT_TRUE(s.wait_painted(launcher, env.root.path())) << read_file(env.root / "launcher.log");
  s.click(1080, 644);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  s.shot("uninstall-refused-1x.png");
  EXPECT_FALSE(launcher.poll().has_value()) << "the window closed";
  EXPECT_TRUE(env.calls().empty());
  // The status line shows in red inside the panel, below the dim line.
  const fs::path shot = shots_dir() / "uninstall-refused-1x.png";
  auto r = run_program(*tools.convert, {tools.convert->string(), shot.string(), "-crop", "420x60+60+400", "-depth",
                                        "8", "txt:-"});
  int red = 0;
  for (std::size_t at = r.out.find('#'); at != std::string::npos; at = r.out.find('#', at + 1)) {
    const std::string hex = r.out.substr(at + 1, 6);
    if (hex.size() < 6 || hex.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos) continue;
    const int cr = std::stoi(hex.substr(0, 2), nullptr, 16), cg = std::stoi(hex.substr(2, 2), nullptr, 16),
              cb = std::stoi(hex.substr(4, 2), nullptr, 16);
    if (cr >= 150 && cr > 2 * cg - 40 && cg < 110 && cb < 90) ++red;
  }
  EXPECT_GT(red, 20) << "no red status line; see " << shot;
}

// Pictures for people to look at: both screens at 2 pixels per point.
TEST(SetupWindow, BothScreensAtTwoPixelsPerPoint) {
  Tools tools;
  if (!tools.all()) GTEST_SKIP() << "needs Xvfb, xdotool, xprop and ImageMagick";
  StandinEnv env;
  Display display(tools, env.root / "xvfb.log", 2560, 1440, true);
  ASSERT_FALSE(display.name().empty());
  for (const std::string mode : {"setup", "uninstall"}) {
    Child launcher(launcher_variant("test"), {"--mode=" + mode, "--dir=" + (env.root / "Q472").string()},
                   child_env(env, display), env.root / "launcher.log");
    Session s{tools, display, {}};
    ASSERT_TRUE(s.wait_painted(launcher, env.root.path(), 2)) << read_file(env.root / "launcher.log");
    auto geometry = s.xdo({"getwindowgeometry", s.window});
    EXPECT_NE(geometry.find("Geometry: 2560x1440"), std::string::npos) << geometry;
    s.shot(mode + "-2x.png");
  }
}

}  // namespace
