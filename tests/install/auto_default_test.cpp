// The headless install (--auto) of the shipped build, run as a child process with the
// stand-ins on PATH. This build has no verifying key, so every run ends at the list.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <sys/stat.h>

#include "install/install.h"
#include "install/standin_env.h"
#include "support/test_support.h"

using namespace q472;

namespace {

namespace fs = std::filesystem;
using install_test::kValueOrder;
using install_test::StandinEnv;
using testing_support::launcher_exe;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::write_file;

using install_test::kNotSignedLine;

// Starts the launcher as a child process in headless mode, with the StandinEnv's variables plus
// any per-test changes, and returns its output and exit code; by default the launcher under test
// is started, and a different executable can be given to run an installed copy instead.
testing_support::RunResult run_auto(const StandinEnv& env, std::vector<std::string> args,
                                    std::map<std::string, std::optional<std::string>> changes = {},
                                    const fs::path& exe = launcher_exe()) {
  auto vars = env.vars();
  // A change replaces any variable of the same name; the tests below pass std::nullopt for a
  // variable the run should see as missing.
  for (auto& [k, v] : changes) vars[k] = v;
  // The program path becomes argv[0] and "--auto" comes next, so the caller's own arguments always
  // follow the mode flag.
  args.insert(args.begin(), {exe.string(), "--auto"});
  return run_program(exe, args, vars);
}

// With no --dir, the launcher installs under the StandinEnv's local folder in Programs/Q472 and
// then ends with exit code 1 at kNotSignedLine, because this build cannot verify the download
// list.
TEST(AutoDefaultBuild, InstallsIntoTheDefaultFolderThenRefusesTheList) {
  StandinEnv env;
  auto r = run_auto(env, {});
  const fs::path dir = env.local / "Programs" / "Q472";
  const fs::path exe = dir / "Q472 Launcher.exe";
  EXPECT_EQ(r.out, "[Launcher] installed: " + exe.string() + "\n" + kNotSignedLine);
  EXPECT_EQ(r.exit_code, 1);

  EXPECT_EQ(read_file(dir / ".q472" / "launcher"), "Q472 launcher install\n");
  // The installed executable must be a byte-for-byte copy of the running launcher.
  EXPECT_EQ(read_file(exe), read_file(launcher_exe()));
  EXPECT_TRUE(fs::status(exe).permissions() != fs::perms::none);

  // icon.ico: one 256 x 256 image stored as PNG.
  const std::string ico = read_file(dir / ".q472" / "icon.ico");
  // An icon file with one image has a 6-byte header and one 16-byte directory entry, so image data
  // must follow the first 22 bytes.
  ASSERT_GT(ico.size(), 22u);
  // ICO header: reserved 0, type 1 (icon), image count 1.
  EXPECT_EQ(ico.substr(0, 6), std::string("\0\0\1\0\1\0", 6));
  // Width and height bytes of 0 stand for 256 in the ICO directory entry.
  EXPECT_EQ(ico.substr(6, 2), std::string("\0\0", 2));
  int w = 0, h = 0, n = 0;
  // Decoding from byte 22 expects the image data to start directly after the single directory
  // entry; the final 4 asks for RGBA output.
  unsigned char* px = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(ico.data()) + 22,
                                            static_cast<int>(ico.size() - 22), &w, &h, &n, 4);
  ASSERT_NE(px, nullptr);
  stbi_image_free(px);
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 256);

  const fs::path icon = dir / ".q472" / "icon.ico";
  env.expect_shortcuts(exe, dir, icon);
  auto values = env.values();
  // ASSERT rather than EXPECT: the index-based checks below read rows 0 to 6 and must not run on a
  // shorter list. Each row holds the key, the value name, the type and the data.
  ASSERT_EQ(env.value_names(), kValueOrder);
  for (const auto& v : values) EXPECT_EQ(v.at(0), kUninstallKey);
  EXPECT_EQ(values[0][3], "Q472");
  EXPECT_EQ(values[1][3], icon.string());
  EXPECT_EQ(values[2][3], kPublisher);
  EXPECT_EQ(values[3][3], dir.string());
  // The executable path is quoted because its file name contains a space.
  EXPECT_EQ(values[4][3], "\"" + exe.string() + "\" --uninstall");
  EXPECT_EQ((std::vector<std::string>{values[5][2], values[5][3], values[6][2], values[6][3]}),
            (std::vector<std::string>{"REG_DWORD", "1", "REG_DWORD", "1"}));

  // Second run: the marker is there, so nothing is installed again.
  auto again = run_auto(env, {});
  EXPECT_EQ(again.out, kNotSignedLine);
  EXPECT_EQ(again.exit_code, 1);
  // Still 9 recorded calls (2 shortcut scripts and 7 registry values, all from the first run), so
  // the second run added none.
  EXPECT_EQ(env.calls().size(), 9u);
}

TEST(AutoDefaultBuild, InstallFailuresEndTheRun) {
  {
    StandinEnv env;
    write_file(env.root / "file", "x");
    // A plain file named "file" sits where a folder in the install path must go, so that folder
    // cannot be created.
    auto r = run_auto(env, {"--dir=" + (env.root / "file" / "Q472").string()});
    // No lock can be had where its folder cannot be made: the run stops before the install.
    const fs::path dir = env.root / "file" / "Q472";
    EXPECT_EQ(r.out, "[Launcher] cannot lock " + dir.string() + ": the folder of its lock file " +
                         (dir / ".q472" / "launcher.lock").string() + " cannot be made (Not a directory)\n");
    EXPECT_EQ(r.exit_code, 1);
  }
  {
    StandinEnv env;
    const fs::path dir = env.root / "Q472";
    // Q472_FAIL_REG names the value whose reg call fails; only the two values written before
    // Publisher are recorded.
    auto r = run_auto(env, {"--dir=" + dir.string()}, {{"Q472_FAIL_REG", "Publisher"}});
    EXPECT_EQ(r.out, "[Launcher] not installed: reg failed (exit code: 1)\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(env.value_names(), (std::vector<std::string>{"DisplayName", "DisplayIcon"}));
    // No marker is written after a failed step, which is what makes the next run install again.
    EXPECT_FALSE(fs::exists(dir / ".q472" / "launcher"));
    // The install was not complete, so the next run makes it again, whole.
    auto again = run_auto(env, {"--dir=" + dir.string()});
    const fs::path exe = dir / "Q472 Launcher.exe";
    EXPECT_EQ(again.out, "[Launcher] installed: " + exe.string() + "\n" + kNotSignedLine);
    EXPECT_EQ(env.value_names(), kValueOrder);
    env.expect_shortcuts(exe, dir, dir / ".q472" / "icon.ico");
    EXPECT_EQ(read_file(dir / ".q472" / "launcher"), "Q472 launcher install\n");
  }
}

TEST(AutoDefaultBuild, OnlyTheDesktopShortcutWithoutAppdata) {
  StandinEnv env;
  // Removing APPDATA leaves only the desktop shortcut: one PowerShell call and no Microsoft folder
  // under the app data folder, while the registry values are still all written.
  auto r = run_auto(env, {"--dir=" + (env.root / "Q472").string()}, {{"APPDATA", std::nullopt}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(env.calls_of("powershell").size(), 1u);
  EXPECT_TRUE(fs::exists(env.desktop_link()));
  EXPECT_FALSE(fs::exists(env.appdata / "Microsoft"));
  EXPECT_EQ(env.value_names(), kValueOrder);
}

TEST(AutoDefaultBuild, QuotedFolderNamesReachTheScriptDoubled) {
  // Both the ASCII apostrophe and U+2019 must be doubled inside PowerShell's single-quoted
  // strings.
  for (const std::string quote : {"'", "\u2019"}) {
    StandinEnv env;
    const fs::path dir = env.root / ("Bob" + quote + "s Games");
    auto r = run_auto(env, {"--dir=" + dir.string()});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    ASSERT_EQ(r.out, "[Launcher] installed: " + (dir / "Q472 Launcher.exe").string() + "\n" + kNotSignedLine);
    const std::string doubled = (env.root / ("Bob" + quote + quote + "s Games")).string();
    for (const auto& call : env.calls_of("powershell")) {
      // Argument 4 of each PowerShell call is the -Command script; the target, working folder and
      // icon paths must all carry the doubled quote.
      EXPECT_NE(call.at(4).find("$s.TargetPath='" + doubled + "/Q472 Launcher.exe';$s.WorkingDirectory='" + doubled +
                                "';$s.IconLocation='" + doubled + "/.q472/icon.ico,0'"),
                std::string::npos)
          << call.at(4);
    }
    // Read back from the shortcut, the target is the real path with a single quote again.
    EXPECT_EQ(StandinEnv::shortcut(env.start_menu_link())["target"], (dir / "Q472 Launcher.exe").string());
  }
}

TEST(AutoDefaultBuild, RunningFromTheInstalledCopyCopiesNothing) {
  StandinEnv env;
  const fs::path dir = env.root / "Q472";
  ASSERT_EQ(run_auto(env, {"--dir=" + dir.string()}).exit_code, 1);
  const fs::path exe = dir / "Q472 Launcher.exe";
  struct stat before {};
  ASSERT_EQ(::stat(exe.c_str(), &before), 0);
  // Deleting the marker makes the next run install again, now started from the installed
  // executable itself.
  fs::remove(dir / ".q472" / "launcher");

  auto r = run_auto(env, {"--dir=" + dir.string()}, {}, exe);
  EXPECT_EQ(r.out, "[Launcher] installed: " + exe.string() + "\n" + kNotSignedLine);
  struct stat after {};
  ASSERT_EQ(::stat(exe.c_str(), &after), 0);
  // An unchanged inode shows the file at that path was not swapped for a new one.
  EXPECT_EQ(before.st_ino, after.st_ino);  // not replaced
  EXPECT_EQ(read_file(dir / ".q472" / "launcher"), "Q472 launcher install\n");
  // 4 and 14 are twice the 2 shortcut scripts and 7 registry values of one install: the second run
  // repeats everything except the copy.
  EXPECT_EQ(env.calls_of("powershell").size(), 4u);
  EXPECT_EQ(env.calls_of("reg").size(), 14u);
}

}  // namespace
