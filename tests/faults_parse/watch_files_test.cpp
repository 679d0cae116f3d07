// The watch run when the game's log folder holds something other than plain files: a
// pipe with no writer, a link to an endless device, a crash file over its bound. The
// run must end and treat each as absent.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "crash/watch.h"
#include "platform/os.h"
#include "support/env_guard.h"
#include "support/player.h"
#include "support/test_support.h"

using namespace q472;

using testing_support::read_file;
using testing_support::ScopedEnv;
using testing_support::run_program;
using testing_support::TempDir;
using testing_support::write_file;

namespace fs = std::filesystem;

namespace {

// A game that is a shell script: it runs the given commands in the game log folder
// and ends with the given exit code.
void write_game(const fs::path& install, const std::string& commands, int exit_code) {
  const fs::path game = install / "bin" / "game.sh";
  write_file(game, "#!/bin/sh\ncd \"$LOCALAPPDATA/Q472/logs\" || exit 99\n" + commands + "\nexit " +
                       std::to_string(exit_code) + "\n");
  fs::permissions(game, fs::perms::owner_all);
}

struct Player : testing_support::Player {
  // The real executable's watch run, ended by `timeout` should it hang (exit 124). An
  // empty crash address makes the upload fail at once.
  testing_support::RunResult watch() const {
    const std::string exe = testing_support::launcher_exe().string();
    return run_program("/usr/bin/timeout", {"timeout", "-s", "KILL", "60", exe, "--watch", "--crash-send",
                                            "--dir=" + install.path().string(), "--game=bin/game.sh",
                                            "--crash-url="},
                       env());
  }
};

void make_fifo(const fs::path& p) {
  fs::create_directories(p.parent_path());
  ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << p;
}

}  // namespace

TEST(WatchFiles, PipesAndDeviceLinksInTheLogFolderReadAsAbsent) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& logs)> place;
  };
  const Case cases[] = {
      {"crash.json is a pipe", [](const fs::path& logs) { make_fifo(logs / "crash.json"); }},
      {"q472.log is a pipe", [](const fs::path& logs) { make_fifo(logs / "q472.log"); }},
      {"both link to /dev/zero",
       [](const fs::path& logs) {
         fs::create_directories(logs);
         fs::create_symlink("/dev/zero", logs / "crash.json");
         fs::create_symlink("/dev/zero", logs / "q472.log");
       }},
  };
  for (const auto& c : cases) {
    Player player;
    c.place(player.logs());
    write_game(player.install.path(), "", 3);
    const auto r = player.watch();
    EXPECT_EQ(r.exit_code, 0) << c.what << " (137: killed, the run hung)\n" << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "[Crash] the game ended: no_start (exit 3)\n") << c.what;
    EXPECT_NE(r.out.find("[Crash] not sent: "), std::string::npos) << c.what << "\n" << r.out;
  }
}

TEST(WatchFiles, InstallRecordsThatAreNoPlainFilesReadAsMissing) {
  // installed.json and account.json in the install's data folder: each a pipe with no
  // writer, or a link to /dev/zero. The report is built and sent without them.
  struct Case {
    const char* what;
    std::function<void(const fs::path& record)> place;
  };
  const Case cases[] = {
      {"pipes", [](const fs::path& r) { make_fifo(r); }},
      {"links to /dev/zero",
       [](const fs::path& r) {
         fs::create_directories(r.parent_path());
         fs::create_symlink("/dev/zero", r);
       }},
  };
  for (const auto& c : cases) {
    Player player;
    c.place(player.install.path() / ".q472" / "installed.json");
    c.place(player.install.path() / ".q472" / "account.json");
    write_game(player.install.path(), "", 3);
    fs::create_directories(player.logs());
    const auto r = player.watch();
    EXPECT_EQ(r.exit_code, 0) << c.what << " (137: killed, the run hung)\n" << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "[Crash] the game ended: no_start (exit 3)\n") << c.what;
    EXPECT_NE(r.out.find("[Crash] not sent: "), std::string::npos) << c.what << "\n" << r.out;
  }
}

TEST(WatchFiles, APipeMadeDuringTheRunIsNoCrashFile) {
  // A clean exit with a "fresh" crash.json would be a panic; a pipe is no crash file.
  Player player;
  write_game(player.install.path(), "mkfifo crash.json && mkfifo q472.log", 0);
  fs::create_directories(player.logs());
  const auto r = player.watch();
  EXPECT_EQ(r.exit_code, 0) << "(137: killed, the run hung)\n" << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(fs::is_fifo(player.logs() / "crash.json"));
}

// In process: the crash file's bound, at the limit and one byte past it.
class CrashFileBound : public ::testing::Test {
 protected:
  void SetUp() override {
    local_.set("LOCALAPPDATA", player_.local.path().string());
  }
  void TearDown() override { set_process_args({}); }
  std::optional<CrashReport> watch() {
    set_process_args({"q472-launcher", "--watch", "--dir=" + player_.install.path().string(), "--game=bin/game.sh"});
    return watch_game(LauncherConfig());
  }
  // A crash.json of exactly `size` bytes whose panic is "big" followed by padding.
  static std::string crash_json(std::size_t size) {
    const std::string head = R"({"panic":"big","backtrace":"at main","pad":")";
    const std::string tail = "\"}";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  }

  Player player_;
  ScopedEnv local_;
};

TEST_F(CrashFileBound, OneMebibyteIsReadAndOneByteMoreIsAbsent) {
  // The game writes the file during the run and ends cleanly: a panic only when read.
  write_file(player_.local.path() / "crash-limit.json", crash_json(kCrashFileLimit));
  write_file(player_.local.path() / "crash-over.json", crash_json(kCrashFileLimit + 1));

  write_game(player_.install.path(), "cp ../../crash-limit.json crash.json", 0);
  fs::create_directories(player_.logs());
  auto r = watch();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, "panic");
  EXPECT_EQ(r->panic, "big");

  write_game(player_.install.path(), "cp ../../crash-over.json crash.json", 0);
  EXPECT_FALSE(watch());

  // A bad exit still reports, without the oversized file's contents.
  write_game(player_.install.path(), "cp ../../crash-over.json crash.json", 5);
  r = watch();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, "no_start");
  EXPECT_EQ(r->panic, "");
  EXPECT_EQ(r->backtrace, "");
}
