// The built executable's entry point: the order of the mode tests and their exit codes.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {
using testing_support::launcher_exe;
using testing_support::run_program;

TEST(EntryPoint, ShotIsRefusedOnStandardError) {
  auto r = run_program(launcher_exe(), {"q472", "--shot=main"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("[Launcher] --shot=main", 0), 0u) << r.err;
  r = run_program(launcher_exe(), {"q472", "--shot="});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err.rfind("[Launcher] --shot=", 0), 0u);
}

TEST(EntryPoint, PlainStartWithoutDisplayFailsWithError) {
  testing_support::TempDir home;
  auto r = run_program(launcher_exe(), {"q472"},
                       {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt},
                        {"HOME", home.path().string()}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
  // "--auto" followed by more text is not --auto: the window road is taken.
  r = run_program(launcher_exe(), {"q472", "--autox", "--shot=x"}, {{"DISPLAY", std::nullopt}});
  EXPECT_EQ(r.exit_code, 2);
}

TEST(EntryPoint, WatchWithoutGameEndsCleanlyBeforeOtherModes) {
  // Without --dir= and --game= the watch run starts nothing and yields no report.
  auto r = run_program(launcher_exe(), {"q472", "--watch", "--auto", "--shot=x"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST(EntryPoint, AutoComesBeforeShot) {
  testing_support::TempDir tmp;
  auto r = run_program(launcher_exe(), {"q472", "--shot=x", "--auto", "--no-play", "--dir=" + (tmp / "Q").string()},
                       {{"HOME", tmp.path().string()}, {"LOCALAPPDATA", tmp.path().string()},
                        {"APPDATA", tmp.path().string()}, {"PATH", "/nonexistent"}});
  EXPECT_EQ(r.err.find("--shot="), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("[Launcher]"), std::string::npos) << r.out;
}

TEST(EntryPoint, ARunWithoutWindowLoadsNoWindowLibrary) {
  // The window's libraries are opened when the window starts: a sync that mapped them
  // held 1.8 MiB more. The loader names each library it loads.
  testing_support::TempDir tmp;
  auto r = run_program(launcher_exe(), {"q472", "--auto", "--no-play", "--dir=" + (tmp / "Q").string()},
                       {{"HOME", tmp.path().string()}, {"LOCALAPPDATA", tmp.path().string()},
                        {"APPDATA", tmp.path().string()}, {"PATH", "/nonexistent"}, {"LD_DEBUG", "libs"}});
  ASSERT_NE(r.err.find("find library=libcurl.so.4"), std::string::npos) << r.err;
  for (const char* lib : {"libglfw", "libOpenGL", "libGL", "libX11", "libfribidi", "libfontconfig"})
    EXPECT_EQ(r.err.find(std::string("library=") + lib), std::string::npos) << lib;
}

}  // namespace
