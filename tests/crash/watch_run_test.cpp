// The watch run against a real child: the stand-in game started by watch_game.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "crash/watch.h"
#include "platform/os.h"
#include "records/account.h"
#include "support/env_guard.h"
#include "support/test_support.h"

using namespace q472;

using testing_support::read_file;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

const std::filesystem::path kGame = Q472_TEST_GAME;

class WatchRun : public ::testing::Test {
 protected:
  void SetUp() override {
    local_env_.set("LOCALAPPDATA", local_.path().string());
    std::filesystem::create_directories(install_.path() / "bin");
    std::filesystem::copy_file(kGame, install_.path() / "bin" / "game");
  }
  void TearDown() override { set_process_args({}); }
  std::optional<CrashReport> watch(std::vector<std::string> args) {
    args.insert(args.begin(), "q472-launcher");
    set_process_args(std::move(args));
    return watch_game(LauncherConfig());
  }
  std::string dir_arg() const { return "--dir=" + install_.path().string(); }
  std::filesystem::path logs() const { return local_.path() / "Q472" / "logs"; }
  std::vector<std::string> recorded() const {
    std::vector<std::string> lines;
    std::string text = read_file(record_);
    for (std::size_t p = 0; p < text.size();) {
      auto nl = text.find('\n', p);
      lines.push_back(text.substr(p, nl - p));
      p = nl + 1;
    }
    return lines;
  }

  TempDir local_, install_, scratch_;
  std::filesystem::path record_ = scratch_ / "record.txt";
  ScopedEnv local_env_;
};

}  // namespace

TEST_F(WatchRun, CleanExitWithoutCrashFileGivesNoReport) {
  // A crash file from an earlier run does not count.
  write_file(logs() / "crash.json", R"({"panic":"earlier"})");
  std::filesystem::last_write_time(logs() / "crash.json",
                                   std::filesystem::last_write_time(logs() / "crash.json") - std::chrono::hours(1));
  EXPECT_FALSE(watch({"--watch", dir_arg(), "--game=bin/game", "--", "--exit=0"}));
}

TEST_F(WatchRun, CleanExitAfterWritingCrashFileIsAPanic) {
  auto r = watch({"--watch", dir_arg(), "--game=bin/game", "--", "--crash=boom\r\nsecond line",
                  "--log=hello token=abc\n"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, "panic");
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->panic, "boom\r\nsecond line");
  EXPECT_EQ(r->backtrace, "at main");
  EXPECT_EQ(r->log_tail, "hello token=<cut>");
}

TEST_F(WatchRun, GameArgumentsWorkingFolderAndOffline) {
  save_account(install_.path(), "player1", "tok", "");
  // "--offline" before "--" belongs to the launcher; a later "--" goes to the game.
  auto r = watch({"--offline", "--watch", "--game=bin/game", dir_arg(), "--", "--exit=3",
                  "--record=" + record_.string(), "--", "--dir=ignored"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_EQ(r->kind, "no_start");
  EXPECT_FALSE(r->offline);
  EXPECT_EQ(r->user, "player1");
  const auto lines = recorded();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(std::filesystem::canonical(lines[0]), std::filesystem::canonical(install_.path()));
  EXPECT_EQ(lines[1], "--exit=3");
  EXPECT_EQ(lines[3], "--");
  EXPECT_EQ(lines[4], "--dir=ignored");

  r = watch({"--watch", dir_arg(), "--game=bin/game", "--", "--offline", "--exit=1"});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->offline);
  EXPECT_EQ(r->user, "");
  EXPECT_EQ(r->token, "");
}

TEST_F(WatchRun, AbsoluteGamePathStillRunsInTheInstallFolder) {
  auto r = watch({"--watch", dir_arg(), "--game=" + kGame.string(), "--", "--exit=2",
                  "--record=" + record_.string()});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 2);
  EXPECT_EQ(std::filesystem::canonical(recorded()[0]), std::filesystem::canonical(install_.path()));
}

TEST_F(WatchRun, RelativeInstallFolderStartsTheRightProgram) {
  // The child changes into the folder before it starts: the program path must not be
  // looked up a second time from there.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(install_.path().parent_path());
  auto r = watch({"--watch", "--dir=" + install_.path().filename().string(), "--game=bin/game", "--", "--exit=4"});
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 4);
}

TEST_F(WatchRun, GameThatCannotStart) {
  auto r = watch({"--watch", dir_arg(), "--game=bin/missing"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, -1);
  EXPECT_EQ(r->kind, "no_start");
  EXPECT_EQ(r->panic, "the game did not start: No such file or directory");
}

TEST_F(WatchRun, EndBySignalIsReportedAsTheShellsCode) {
  // SIGKILL: the sanitizers catch SIGSEGV in the game itself and end it otherwise.
  auto r = watch({"--watch", dir_arg(), "--game=bin/game", "--", "--signal=" + std::to_string(SIGKILL)});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 128 + SIGKILL);
}

// Anyone who can write the log folder could link the log or the crash file to a file
// of the player's (here a key): a link reads as no file, never as the file behind it.
TEST_F(WatchRun, LinkedLogAndCrashFileReadAsNone) {
  write_file(scratch_ / "secret.txt", "api_key=do-not-upload\n");
  write_file(scratch_ / "crash.json", R"({"panic":"linked panic","backtrace":"linked trace"})");
  std::filesystem::create_directories(logs());
  std::filesystem::create_symlink(scratch_ / "secret.txt", logs() / "q472.log");
  std::filesystem::create_symlink(scratch_ / "crash.json", logs() / "crash.json");
  auto r = watch({"--watch", dir_arg(), "--game=bin/game", "--", "--exit=5"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->log_tail, "");
  EXPECT_EQ(r->panic, "");
  EXPECT_EQ(r->backtrace, "");

  // The same files in their own places are read.
  std::filesystem::remove(logs() / "q472.log");
  std::filesystem::copy_file(scratch_ / "secret.txt", logs() / "q472.log");
  r = watch({"--watch", dir_arg(), "--game=bin/game", "--", "--exit=5"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->log_tail, "api_key=do-not-upload");
}

// A synced game has no execute bit: the watch run makes it runnable as PLAY does.
TEST_F(WatchRun, GameWithoutItsExecuteBitStarts) {
  namespace fs = std::filesystem;
  fs::permissions(install_ / "bin" / "game", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::remove);
  auto r = watch({"--watch", dir_arg(), "--game=bin/game", "--", "--exit=6"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 6) << r->panic;
}

TEST_F(WatchRun, MissingDirOrGameStartsNothing) {
  EXPECT_FALSE(watch({"--watch", "--game=bin/game", "--", "--record=" + record_.string(), "--exit=1"}));
  EXPECT_FALSE(watch({"--watch", dir_arg(), "--", "--record=" + record_.string(), "--exit=1"}));
  EXPECT_FALSE(std::filesystem::exists(record_));
}
