// The launcher's real window under Xvfb, run from an installed launcher folder: it
// opens on Main with "--mode=main --demo" and on the library by default. What only one
// screen does shows from outside: Main reads and deletes the update marker, the library
// deletes the previous executable, and the close button sits lower on the library.
// Screenshots go to <build>/window-screenshots/.
#include <gtest/gtest.h>

#include "config/config.h"
#include "support/gl_driver.h"
#include "support/test_support.h"
#include "window/xvfb.h"

using namespace q472;

namespace fs = std::filesystem;
using namespace testing_support;
using namespace xvfb_test;

namespace {

struct Case {
  std::vector<std::string> args;
  const char* shot;
  int close_top;  // the close button's distance from the window's top
  bool reads_marker;
  bool deletes_old_exe;
};

void run_case(const Case& c) {
  const auto xvfb = find_program("Xvfb");
  const auto xdotool = find_program("xdotool");
  const auto import = find_program("import");
  const auto convert = find_program("convert");
  ASSERT_TRUE(xvfb && xdotool && import && convert) << "needs Xvfb, xdotool and ImageMagick (scripts/setup)";

  TempDir home;
  const fs::path folder = home / "Q472";
  fs::create_directories(data_dir(folder));
  write_file(data_dir(folder) / "launcher", "");
  write_file(data_dir(folder) / "launcher_updated", "0.2.0\n");
  const fs::path exe = folder / "Q472 Launcher.exe";
  fs::copy_file(launcher_exe(), exe);
  write_file(folder / "Q472 Launcher.exe.old", "the previous launcher");

  XvfbServer server(*xvfb, home / "xvfb.log");
  ASSERT_FALSE(server.display().empty()) << read_file(home / "xvfb.log");
  const std::map<std::string, std::optional<std::string>> xenv = {{"DISPLAY", server.display()}};
  Child launcher(exe, c.args, with_gl_driver({"DISPLAY=" + server.display(), "HOME=" + home.path().string()}),
                 home / "launcher.log");
  ASSERT_TRUE(launcher.started());

  auto window = launcher_window(*xdotool, launcher, xenv);
  ASSERT_TRUE(window) << "no window appeared";
  ASSERT_NE(*window, "ended") << read_file(home / "launcher.log");

  const fs::path shots = binary_dir() / "window-screenshots";
  fs::create_directories(shots);
  const fs::path shot = shots / (std::string(c.shot) + ".png");
  auto take = [&](const fs::path& to) {
    return run_program(*import, {import->string(), "-window", *window, to.string()}, xenv).exit_code == 0;
  };
  // Past the fade-in the picture shows.
  auto painted = wait_for([&]() -> std::optional<bool> {
    if (!take(shot)) return std::nullopt;
    auto sky = pixel_at(*convert, shot, 700, 300);
    if (!sky || (*sky)[0] + (*sky)[1] + (*sky)[2] < 60) return std::nullopt;
    return true;
  });
  ASSERT_TRUE(painted) << "the window never showed its picture; see " << shot;

  const fs::path marker = data_dir(folder) / "launcher_updated";
  const fs::path old_exe = folder / "Q472 Launcher.exe.old";
  if (c.deletes_old_exe) {
    EXPECT_TRUE(wait_for([&]() -> std::optional<bool> {
      if (fs::exists(old_exe)) return std::nullopt;
      return true;
    }));
  } else {
    EXPECT_TRUE(fs::exists(old_exe));
  }
  EXPECT_EQ(fs::exists(marker), !c.reads_marker);

  // The close button where this screen puts it: hovered, it turns red; clicked, the
  // window closes.
  auto xdo = [&](std::vector<std::string> args) {
    args.insert(args.begin(), xdotool->string());
    return run_program(*xdotool, args, xenv);
  };
  const int y = c.close_top + 4;
  xdo({"mousemove", "--window", *window, "1238", std::to_string(y)});
  const fs::path hover_shot = shots / (std::string(c.shot) + "-close-hovered.png");
  auto hovered = wait_for([&]() -> std::optional<bool> {
    if (!take(hover_shot)) return std::nullopt;
    auto px = pixel_at(*convert, hover_shot, 1238, c.close_top + 12);
    if (!px || !((*px)[0] > 120 && (*px)[1] < 80)) return std::nullopt;
    return true;
  });
  ASSERT_TRUE(hovered) << "no close button at " << c.close_top << "; see " << hover_shot;
  xdo({"click", "1"});
  EXPECT_EQ(launcher.wait(), 0) << read_file(home / "launcher.log");
}

}  // namespace

TEST(AppWindow, OpensOnMainWithModeMainAndDemo) {
  run_case({{"--mode=main", "--demo"}, "app-main-demo", 18, true, false});
}

TEST(AppWindow, OpensOnTheLibraryByDefault) { run_case({{}, "app-library", 26, false, true}); }
