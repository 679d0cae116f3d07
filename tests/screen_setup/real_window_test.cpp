// The setup and uninstall screens in the real window under Xvfb, clicked with xdotool
// where a player clicks (1280 x 720 at 1 pixel per point): INSTALL installs and hands
// over to the installed copy, REMOVE of that copy takes everything away. Screenshots of
// both screens at 1 and 2 pixels per point go to <build>/window-screenshots/.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>

#include "install/install.h"
#include "support/test_support.h"
#include "screen_setup/setup_window.h"

using namespace q472;

namespace {
namespace fs = std::filesystem;
using install_test::StandinEnv;
using namespace testing_support;
using namespace setup_window_test;

TEST(SetupWindow, InstallHandsOverToTheInstalledCopyWhoseRemoveTakesEverythingAway) {
  Tools tools;
  if (!tools.all()) GTEST_SKIP() << "needs Xvfb, xdotool, xprop and ImageMagick";
  StandinEnv env;
  Display display(tools, env.root / "xvfb.log", 1);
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

  // The installed copy with --uninstall: REMOVE left of KEEP, which holds INSTALL's rect.
  fs::remove(env.log);
  {
    Child launcher(exe, {"--uninstall"}, child_env(env, display), env.root / "uninstall.log");
    Session s{tools, display, {}};
    ASSERT_TRUE(s.wait_painted(launcher, env.root.path())) << read_file(env.root / "uninstall.log");
    s.shot("uninstall-1x.png");
    s.click(740, 644);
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
  Display display(tools, env.root / "xvfb.log", 1);
  ASSERT_FALSE(display.name().empty());
  Child launcher(launcher_variant("test"), {"--mode=uninstall", "--dir=Games/%USERNAME%"}, child_env(env, display),
                 env.root / "launcher.log");
  Session s{tools, display, {}};
  ASSERT_TRUE(s.wait_painted(launcher, env.root.path())) << read_file(env.root / "launcher.log");
  s.click(740, 644);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  s.shot("uninstall-refused-1x.png");
  EXPECT_FALSE(launcher.poll().has_value()) << "the window closed";
  EXPECT_TRUE(env.calls().empty());
  // The status line shows in red inside the panel, below the dim line.
  const fs::path shot = shots_dir() / "uninstall-refused-1x.png";
  const int red = count_pixels(*tools.convert, shot, 60, 400, 420, 60,
                               [](int r, int g, int b) { return r >= 150 && r > 2 * g - 40 && g < 110 && b < 90; });
  EXPECT_GT(red, 20) << "no red status line; see " << shot;
}

// Pictures for people to look at: both screens at 2 pixels per point.
TEST(SetupWindow, BothScreensAtTwoPixelsPerPoint) {
  Tools tools;
  if (!tools.all()) GTEST_SKIP() << "needs Xvfb, xdotool, xprop and ImageMagick";
  StandinEnv env;
  Display display(tools, env.root / "xvfb.log", 2);
  ASSERT_FALSE(display.name().empty());
  for (const std::string mode : {"setup", "uninstall"}) {
    Child launcher(launcher_variant("test"), {"--mode=" + mode, "--dir=" + (env.root / "Q472").string()},
                   child_env(env, display), env.root / "launcher.log");
    Session s{tools, display, {}, 2};
    ASSERT_TRUE(s.wait_painted(launcher, env.root.path())) << read_file(env.root / "launcher.log");
    auto geometry = s.xdo({"getwindowgeometry", s.window});
    EXPECT_NE(geometry.find("Geometry: 2560x1440"), std::string::npos) << geometry;
    s.shot(mode + "-2x.png");
  }
}

}  // namespace
