// Tokens and passwords never leave the machine in a crash report: the scrub's forms,
// the console line of the watch run, and the file the crash backend keeps.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "crash/watch.h"
#include "support/crash_host.h"
#include "support/player.h"
#include "records/account.h"
#include "support/test_support.h"
#include "support/tls_fixture.h"

using namespace q472;

using testing_support::HttpsServer;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::TempDir;
using testing_support::write_file;

namespace fs = std::filesystem;

// Any case of the key is matched, with ':' or '=' as the separator and optional quotes and blanks.
// Only the value is replaced by <cut>, and what follows it is kept. A bare value ends at a blank,
// '&' or ','. A quoted value is cut whole, so "two words" becomes one <cut>.
TEST(ScrubForms, AnyCaseEitherSeparatorQuotesAndBlanks) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"token: x1", "token: <cut>"},
      {"Token=x1", "Token=<cut>"},
      {"TOKEN = x1 rest", "TOKEN = <cut> rest"},
      {R"("token" : "x1")", R"("token" : "<cut>")"},
      {R"({"Token":"x1","a":1})", R"({"Token":"<cut>","a":1})"},
      {"Bearer  x1", "Bearer  <cut>"},
      {"authorization: bearer\tx1", "authorization: bearer\t<cut>"},
      {"password: x1", "password: <cut>"},
      {"PassWord=x1&next=2", "PassWord=<cut>&next=2"},
      {R"("password" : "two words")", R"("password" : "<cut>")"},
      {R"(body {\"pw\":\"x1\"})", R"(body {\"pw\":\"<cut>\"})"},
      {"access_token=x1,refresh_token: x2", "access_token=<cut>,refresh_token: <cut>"},
      {"run --token=x1 --fast", "run --token=<cut> --fast"},
      // Left alone: no separator, or nothing after it.
      {"tokens 5, token bucket", "tokens 5, token bucket"},
      {R"({"token": ""})", R"({"token": ""})"},
      {"token=", "token="},
      {"the bearer", "the bearer"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub_text(c.in), c.out) << c.in;
}

namespace {

using testing_support::Player;

}  // namespace

// A watch run sends the crash report to a local backend. The test then checks three things: the
// console output, the report the backend stores, and that stored file's permissions.
TEST(ScrubReport, ConsoleLineAndStoredReportHoldNoSecretAndTheFileIsTheOwnersAlone) {
  Player player;
  // The account token is a further secret that must never show up in the report.
  save_account(player.install.path(), "player1", "acct-secret", "");
  // The game left a crash file and a log, each with secrets in forms of its own.
  write_file(player.logs() / "crash.json",
             R"J({"panic":"login refused, Token: panic-secret\nsecond line","backtrace":"at auth(\"password\" : \"bt secret\")"})J");
  write_file(player.logs() / "q472.log", "GET /x Authorization: Bearer  log-secret\nuser password=log-pw\n");
  const fs::path game = player.install.path() / "game.sh";
  // The script exits with 2, which the expected console line reports as no_start (exit 2).
  // owner_all makes the script runnable.
  write_file(game, "#!/bin/sh\nexit 2\n");
  fs::permissions(game, fs::perms::owner_all);

  testing_support::CrashHost backend;

  // The test deployment's launcher: it trusts the tests' CA named by CURL_CA_BUNDLE.
  const std::string exe = testing_support::launcher_variant("test").string();
  const auto r = run_program(exe, {exe, "--watch", "--crash-send", "--dir=" + player.install.path().string(),
                                   "--game=game.sh", "--crash-url=" + backend.url()},
                             player.env());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The console shows only the first line of the panic, already scrubbed.
  EXPECT_EQ(r.out,
            "[Crash] the game ended: no_start (exit 2): login refused, Token: <cut>\n"
            "[Crash] sent: report 1\n");

  const fs::path stored = backend.reports.path() / "report-1.json";
  const std::string text = read_file(stored);
  // Each of the five secrets, from the crash file, the log and the account, must be absent from
  // the stored text.
  for (const char* secret : {"panic-secret", "bt secret", "log-secret", "log-pw", "acct-secret"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
  const auto report = nlohmann::json::parse(text);
  EXPECT_EQ(report["panic"], "login refused, Token: <cut>\nsecond line");
  EXPECT_EQ(report["backtrace"], R"J(at auth("password" : "<cut>"))J");
  // The log tail keeps its scrubbed lines but loses the trailing newline.
  EXPECT_EQ(report["log_tail"], "GET /x Authorization: Bearer  <cut>\nuser password=<cut>");

  struct stat st {};
  ASSERT_EQ(::stat(stored.c_str(), &st), 0);
  // 0600 means read and write for the owner only, with nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}
