// The built launcher's --watch road: the stand-in game, the console lines, the upload
// to the crash backend on a local HTTPS host, and the modes that follow a report.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/config.h"
#include "support/crash_host.h"
#include "support/player.h"
#include "records/account.h"
#include "support/test_support.h"
#include "sync/installed_record.h"
#include "support/tls_fixture.h"

using namespace q472;

using testing_support::HttpsServer;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::TempDir;

namespace {

const std::string kGame = Q472_TEST_GAME;

using testing_support::Player;

struct Backend : testing_support::CrashHost {
  using CrashHost::CrashHost;
  std::string url_arg() const { return "--crash-url=" + url(); }
};

// Uploads to the local backend run the test deployment's launcher: only it lets
// CURL_CA_BUNDLE add the tests' CA (ShippedBuildTrustsNoCaFromTheEnvironment).
const std::filesystem::path kTestLauncher = testing_support::launcher_variant("test");

// `exe --watch --crash-send --dir=… --game=…` and then the given arguments.
testing_support::RunResult watch_and_send(const std::filesystem::path& exe, const Player& player,
                                          const std::vector<std::string>& more) {
  std::vector<std::string> args{exe.string(), "--watch", "--crash-send", player.dir_arg(), "--game=" + kGame};
  args.insert(args.end(), more.begin(), more.end());
  return run_program(exe, args, player.env());
}

const std::string kUnreachable = "[Crash] the game ended: no_start (exit 7)\n"
                                 "[Crash] not sent: the server could not be reached (";

}  // namespace

TEST(WatchLauncher, SendsTheScrubbedReportAndEndsWithZero) {
  Player player;
  save_account(player.install.path(), "player1", "acct-secret-token", "");
  Backend backend;

  const std::string log =
      "INFO SystemInfo { os: \"Windows 11\", cpu: \"Test CPU\", memory: \"15.9 GiB\" }\n"
      "INFO login --token=log-secret-1 ok\n"
      "INFO GET /news?token=log-secret-2&lang=en\n"
      "INFO Authorization: Bearer log-secret-3\n"
      "ERROR gave up\n";
  const auto r = watch_and_send(kTestLauncher, player,
                                {backend.url_arg(), "--", "--log=" + log, "--crash=out of memory\r\nat render", "--exit=0"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "[Crash] the game ended: panic (exit 0): out of memory\n"
            "[Crash] sent: report 1\n");

  const std::string stored = read_file(backend.reports.path() / "report-1.json");
  for (const char* secret : {"log-secret-1", "log-secret-2", "log-secret-3", "acct-secret-token"})
    EXPECT_EQ(stored.find(secret), std::string::npos) << secret;
  const auto report = Json::parse(stored);
  EXPECT_EQ(report["log_tail"],
            "INFO SystemInfo { os: \"Windows 11\", cpu: \"Test CPU\", memory: \"15.9 GiB\" }\n"
            "INFO login --token=<cut> ok\n"
            "INFO GET /news?token=<cut>&lang=en\n"
            "INFO Authorization: Bearer <cut>\n"
            "ERROR gave up");
  EXPECT_EQ(report["note"], "--crash-send (a test)");
  EXPECT_EQ(report["kind"], "panic");
  EXPECT_EQ(report["ram_mb"], 16281);
  EXPECT_EQ(report["user"], "player1");
  EXPECT_EQ(report["backtrace"], "at main");
}

TEST(WatchLauncher, SecretsWithoutKeyWordsLeaveNeitherConsoleNorReport) {
  // The account's token and the access code as a game may print them: bare, in a short
  // query word, and Basic credentials in a header.
  Player player;
  save_account(player.install.path(), "player1", "acct-5ecret-token", "");
  Backend backend;
  const std::string log =
      "INFO GET /news?t=acct-5ecret-token&lang=en\n"
      "INFO Authorization: Basic dXNlcjpwYXNzd29yZA==\n"
      "INFO access code Q-CODE-9 accepted\n";
  const auto r = watch_and_send(kTestLauncher, player,
                                {backend.url_arg(), "--code=Q-CODE-9", "--", "--log=" + log,
                                 "--crash=login refused for acct-5ecret-token\nat auth(Q-CODE-9)", "--exit=0"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "[Crash] the game ended: panic (exit 0): login refused for <cut>\n"
            "[Crash] sent: report 1\n");

  const std::string stored = read_file(backend.reports.path() / "report-1.json");
  for (const char* secret : {"acct-5ecret-token", "dXNlcjpwYXNzd29yZA==", "Q-CODE-9"})
    EXPECT_EQ(stored.find(secret), std::string::npos) << secret << " in\n" << stored;
  const auto report = Json::parse(stored);
  EXPECT_EQ(report["panic"], "login refused for <cut>\nat auth(<cut>)");
  EXPECT_EQ(report["log_tail"],
            "INFO GET /news?t=<cut>&lang=en\n"
            "INFO Authorization: Basic <cut>\n"
            "INFO access code <cut> accepted");
}

TEST(WatchLauncher, UnsentReportStillEndsWithZero) {
  Player player;
  const auto r = watch_and_send(testing_support::launcher_exe(), player, {"--crash-url=", "--", "--exit=7"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.rfind(kUnreachable, 0), 0u) << r.out;
}

TEST(WatchLauncher, ServersErrorTextIsPrintedWhole) {
  Player player;
  CrashBackendOptions options;
  options.answer_status = 500;
  options.answer_body = R"({"error":"bad\u0000news"})";
  Backend backend(options);
  const auto r = watch_and_send(kTestLauncher, player, {backend.url_arg(), "--", "--exit=7"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, std::string("[Crash] the game ended: no_start (exit 7)\n"
                               "[Crash] not sent: bad\0news\n",
                               69));
}

TEST(WatchLauncher, CleanRunEndsQuietlyBeforeOtherModes) {
  Player player;
  const auto r = run_program(testing_support::launcher_exe(),
                             {testing_support::launcher_exe().string(), "--watch", "--shot=x", player.dir_arg(),
                              "--game=" + kGame, "--", "--exit=0"},
                             player.env());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// A synced game arrives as the sync writes every file, without an execute bit: the
// watch run starts it as PLAY does.
TEST(WatchLauncher, StartsASyncedGameWithoutItsExecuteBit) {
  Player player;
  const auto game = player.install.path() / "q472_game";
  std::filesystem::copy_file(kGame, game);
  namespace fs = std::filesystem;
  fs::permissions(game, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  const auto r = run_program(testing_support::launcher_exe(),
                             {testing_support::launcher_exe().string(), "--watch", "--shot=x", player.dir_arg(),
                              "--game=q472_game", "--", "--exit=0"},
                             player.env());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(fs::status(game).permissions() & fs::perms::owner_exec, fs::perms::none);
}

// A folder whose last update did not finish may hold parts of two builds: the watch
// run starts nothing from it, as PLAY and --auto start nothing.
TEST(WatchLauncher, AnUnfinishedUpdateIsNotStarted) {
  Player player;
  namespace fs = std::filesystem;
  const auto game = player.install.path() / "q472_game";
  fs::copy_file(kGame, game);
  fs::permissions(game, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(update_marker_file(player.install.path()).parent_path());
  testing_support::write_file(update_marker_file(player.install.path()), "{}");
  const auto r = run_program(testing_support::launcher_exe(),
                             {testing_support::launcher_exe().string(), "--watch", "--crash-send", player.dir_arg(),
                              "--game=q472_game", "--", "--exit=3"},
                             player.env());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, fmt::format("[Launcher] the game was not started: {}.\n", kUnfinishedUpdateText));
  EXPECT_EQ(fs::status(game).permissions() & fs::perms::owner_exec, fs::perms::none) << "the game was started";
}

TEST(WatchLauncher, ReportWithoutSendGoesOnToTheNextMode) {
  Player player;
  const auto r = run_program(testing_support::launcher_exe(),
                             {testing_support::launcher_exe().string(), "--watch", "--shot=x", player.dir_arg(),
                              "--game=" + kGame, "--", "--exit=3"},
                             player.env());
  EXPECT_EQ(r.out, "[Crash] the game ended: no_start (exit 3)\n");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err.rfind("[Launcher] --shot=x", 0), 0u) << r.err;
}

TEST(WatchLauncher, MissingGameArgumentStartsNothing) {
  Player player;
  const auto r = run_program(testing_support::launcher_exe(),
                             {testing_support::launcher_exe().string(), "--watch", "--crash-send", player.dir_arg()},
                             player.env());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
}

// The shipped deployment trusts the system's roots alone: the CA named by
// CURL_CA_BUNDLE does not make the local backend's certificate good.
TEST(WatchLauncher, ShippedBuildTrustsNoCaFromTheEnvironment) {
  Player player;
  Backend backend;
  const auto r = watch_and_send(testing_support::launcher_exe(), player, {backend.url_arg(), "--", "--exit=7"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.rfind(kUnreachable, 0), 0u) << r.out;
  EXPECT_NE(r.out.find("certificate"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(backend.reports.path() / "report-1.json"));
}
