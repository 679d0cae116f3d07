// The pieces of the watch run: log fields, the log window and its lines, system facts,
// the scrub, exit statuses, the crash file's freshness and the report built after a run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <limits>

#include "crash/watch.h"
#include "platform/file_time.h"
#include "platform/os.h"
#include "records/account.h"
#include "records/records.h"
#include "support/env_guard.h"
#include "support/test_support.h"

using namespace q472;

using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Points the game log folder at a temporary folder for this test.
struct LogFolder {
  TempDir local;
  std::optional<std::string> saved_local, saved_cpu;
  LogFolder() {
    if (const char* v = std::getenv("LOCALAPPDATA")) saved_local = v;
    if (const char* v = std::getenv("PROCESSOR_IDENTIFIER")) saved_cpu = v;
    ::setenv("LOCALAPPDATA", local.path().c_str(), 1);
    ::setenv("PROCESSOR_IDENTIFIER", "Test CPU Family 6", 1);
  }
  ~LogFolder() {
    restore("LOCALAPPDATA", saved_local);
    restore("PROCESSOR_IDENTIFIER", saved_cpu);
  }
  static void restore(const char* name, const std::optional<std::string>& v) {
    if (v)
      ::setenv(name, v->c_str(), 1);
    else
      ::unsetenv(name);
  }
  std::filesystem::path dir() const { return local.path() / "Q472" / "logs"; }
};

// The configuration as the launcher has it: parsed from text.
LauncherConfig crash_config(const std::string& crash) { return Json::parse(R"({"crash": )" + crash + "}"); }

RunOutcome exited(std::uint32_t status, double elapsed_s, bool fresh = false) {
  RunOutcome run;
  run.status = status;
  run.elapsed_s = elapsed_s;
  run.crash_fresh = fresh;
  return run;
}

}  // namespace

TEST(LogField, ValueEndsAtQuotePatternOrLineEnd) {
  EXPECT_EQ(log_field(R"(SystemInfo { os: "Windows 11", cpu: "Ryzen" })", "os"), "Windows 11");
  EXPECT_EQ(log_field(R"(x name: "")", "name"), "");
  EXPECT_EQ(log_field(R"(x name: "no closing quote)", "name"), "no closing quote");
  // A second occurrence of the pattern ends the value before any quote does.
  EXPECT_EQ(log_field(R"(x os: "a os: "b")", "os"), "a ");
  EXPECT_EQ(log_field(R"(x os:"nospace")", "os"), std::nullopt);
  EXPECT_EQ(log_field("nothing here", "cpu"), std::nullopt);
}

TEST(ExitStatus, WindowsStatusReadsAsSigned) {
  EXPECT_EQ(exit_code_from_status(0xC0000005u), -1073741819);
  EXPECT_EQ(exit_code_from_status(0xFFFFFFFFu), -1);
  EXPECT_EQ(exit_code_from_status(1), 1);
  EXPECT_EQ(exit_code_from_status(0x7FFFFFFFu), 2147483647);
}

TEST(LogLines, SplitRules) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split_log_lines(""), V{});
  EXPECT_EQ(split_log_lines("a\r\nb\n"), (V{"a", "b"}));
  EXPECT_EQ(split_log_lines("a\n\nb"), (V{"a", "", "b"}));
  EXPECT_EQ(split_log_lines("a\rb\r"), (V{"a\rb\r"}));
  EXPECT_EQ(split_log_lines("\n"), (V{""}));
}

TEST(LogWindow, ExactlyTheWindowIsReadFromTheStart) {
  TempDir tmp;
  const auto log = tmp / "q472.log";
  std::string text(kLogWindowBytes, 'x');
  text[0] = 'A';
  write_file(log, text);
  EXPECT_EQ(read_log_window(log), text);

  // One byte more and the window starts at offset 1.
  write_file(log, "Z" + text);
  EXPECT_EQ(read_log_window(log), text);
  EXPECT_EQ(read_log_window(tmp / "missing.log"), "");
}

TEST(LogWindow, StartingInsideACharacterGivesReplacementInThePartialFirstLine) {
  TempDir tmp;
  const auto log = tmp / "q472.log";
  // "é" is two bytes; the window begins on its second byte.
  std::string text = "\xC3\xA9" "first\n" + std::string(kLogWindowBytes - 12, 'y') + "\nlast";
  ASSERT_EQ(text.size(), kLogWindowBytes + 1);
  write_file(log, text);
  const auto lines = log_tail_lines(log, 1000);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "\xEF\xBF\xBD" "first");
  EXPECT_EQ(lines[2], "last");
  EXPECT_EQ(join_lines(log_tail_lines(log, 1)), "last");
  EXPECT_TRUE(log_tail_lines(log, 0).empty());
}

TEST(SystemFacts, FromTheFirstSystemAndAdapterLines) {
  LogFolder env;
  const std::vector<std::string> tail = {
      "boot",
      R"(INFO SystemInfo { os: "Windows 11", kernel: "22631", cpu: "AMD Ryzen 7", memory: "15.9 GiB" })",
      R"(INFO AdapterInfo { name: "GeForce RTX", driver: "nvidia", driver_info: "551.23" })",
      R"(INFO SystemInfo { os: "later", cpu: "later" })",
  };
  const auto f = system_facts(tail);
  EXPECT_EQ(f.os, "Windows 11 22631");
  EXPECT_EQ(f.cpu, "AMD Ryzen 7");
  EXPECT_EQ(f.ram_mb, 16281);
  EXPECT_EQ(f.gpu, "GeForce RTX");
  EXPECT_EQ(f.driver, "nvidia 551.23");
}

TEST(SystemFacts, MissingValuesTakeTheirStandIns) {
  LogFolder env;
  auto f = system_facts({R"(SystemInfo { kernel: "6.1" })", R"(AdapterInfo { driver_info: "x" })"});
  EXPECT_EQ(f.os, "6.1");
  EXPECT_EQ(f.cpu, "Test CPU Family 6");
  EXPECT_EQ(f.gpu, "");
  EXPECT_EQ(f.driver, "x");
  EXPECT_EQ(f.ram_mb, 0);

  f = system_facts({R"(SystemInfo { os: "", kernel: "6.1" })"});
  EXPECT_EQ(f.os, " 6.1");  // a present empty value still takes part

  f = system_facts({"SystemInfo { }"});
  EXPECT_EQ(f.os, "windows");
  ::unsetenv("PROCESSOR_IDENTIFIER");
  EXPECT_EQ(system_facts({}).cpu, "");
}

TEST(SystemFacts, MemoryWords) {
  EXPECT_EQ(ram_mb_from_memory("15.9 GiB"), 16281);
  EXPECT_EQ(ram_mb_from_memory("  16"), 16384);
  EXPECT_EQ(ram_mb_from_memory("-2"), -2048);
  EXPECT_EQ(ram_mb_from_memory("16GB"), 0);
  EXPECT_EQ(ram_mb_from_memory("lots"), 0);
  EXPECT_EQ(ram_mb_from_memory(""), 0);
  EXPECT_EQ(ram_mb_from_memory("nan"), 0);
  EXPECT_EQ(ram_mb_from_memory("0x10"), 0);
  EXPECT_EQ(ram_mb_from_memory("1e300"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(ram_mb_from_memory("-1e400"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(ram_mb_from_memory("1e-400"), 0);
}

TEST(Scrub, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"run --token=abc123 --fast", "run --token=<cut> --fast"},
      {"token=abc", "token=<cut>"},
      {"GET /q?token=abc&user=bob,x", "GET /q?token=<cut>&user=bob,x"},
      {R"({"token":"secret","a":1})", R"({"token":"<cut>","a":1})"},
      {R"({"token": "secret"})", R"({"token": "<cut>"})"},
      {R"({"token": ""})", R"({"token": ""})"},
      {"Authorization: Bearer eyJhbGci.x.y", "Authorization: Bearer <cut>"},
      {"password=hunter2,next", "password=<cut>,next"},
      {R"({"password":"p@ss w"})", R"({"password":"<cut>"})"},  // a quoted value goes whole
      {R"({"password": "pw"})", R"({"password": "<cut>"})"},
      {R"({"pw":"x"})", R"({"pw":"<cut>"})"},
      {"token=a token=b\ntoken=c", "token=<cut> token=<cut>\ntoken=<cut>"},
      {"token=\xE3\x80\x80rest", "token=\xE3\x80\x80rest"},  // ideographic space ends the value
      {"nothing to cut", "nothing to cut"},
      {"token=", "token="},
      {"Authorization: Basic dXNlcjpwYXNz", "Authorization: Basic <cut>"},
      {"authorization: basic\tdXNlcjpwYXNz,x", "authorization: basic\t<cut>,x"},
      // "basic" with ":" or "=" is a setting of its own, not the header's scheme.
      {"basic: 1 basic=2", "basic: 1 basic=2"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub_text(c.in), c.out) << c.in;
}

TEST(Scrub, HeldSecretsAreCutWhereverTheyStand) {
  struct Case {
    const char* in;
    std::vector<std::string> held;
    const char* out;
  };
  const Case cases[] = {
      {"login refused for tk-91,x", {"tk-91"}, "login refused for <cut>,x"},
      {"GET /a?t=tk-91&u=1 and tk-91tk-91", {"tk-91"}, "GET /a?t=<cut>&u=1 and <cut><cut>"},
      // Whole, where a key word's rule would stop at the comma.
      {"token=ab,cd", {"ab,cd"}, "token=<cut>"},
      // The longer of two that start at one place; the code inside the token goes too.
      {"code CODE-1 in tok-CODE-1", {"CODE-1", "tok-CODE-1"}, "code <cut> in <cut>"},
      // Blanks around a held value do not count; a blank one cuts nothing.
      {"x secret y", {" secret\t", " ", ""}, "x <cut> y"},
      // A value that is part of "<cut>" is not found again in what was put in.
      {"a cut b", {"cut"}, "a <cut> b"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub_text(c.in, c.held), c.out) << c.in;
}

TEST(GameLogDir, LocalAppDataThenHomeThenUserProfile) {
  LogFolder env;
  EXPECT_EQ(game_log_dir(), env.dir());
  ::setenv("LOCALAPPDATA", "", 1);
  const testing_support::ScopedEnv restore({{"HOME", "/home/player"}, {"USERPROFILE", std::nullopt}});
  EXPECT_EQ(game_log_dir(), std::filesystem::path("/home/player/.local/share/q472/logs"));
  ::setenv("HOME", "", 1);
  EXPECT_EQ(game_log_dir(), std::filesystem::path(".local/share/q472/logs"));
  ::unsetenv("HOME");
  ::setenv("USERPROFILE", "/users/p", 1);
  EXPECT_EQ(game_log_dir(), std::filesystem::path("/users/p/.local/share/q472/logs"));
  ::unsetenv("USERPROFILE");
  EXPECT_EQ(game_log_dir(), std::filesystem::path("./.local/share/q472/logs"));
}

TEST(CrashFile, FreshWhenModifiedAtOrAfterTheStart) {
  TempDir tmp;
  const auto file = tmp / "crash.json";
  EXPECT_FALSE(crash_file_fresh(file, wall_clock_ticks()));  // no metadata
  const auto start = wall_clock_ticks();
  write_file(file, "{}");
  EXPECT_TRUE(crash_file_fresh(file, start));
  const auto modified = *modified_ticks(file);
  EXPECT_TRUE(crash_file_fresh(file, modified));  // equal times count as fresh
  EXPECT_FALSE(crash_file_fresh(file, modified + 1));
  std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) - std::chrono::hours(1));
  EXPECT_FALSE(crash_file_fresh(file, start));
}

TEST(CrashFile, OnlyStringPanicAndBacktraceAreTaken) {
  struct Case {
    const char* text;
    const char* panic;
    const char* backtrace;
  };
  const Case cases[] = {
      {R"({"panic":"boom","backtrace":"at main","frames":[{"pc":1}]})", "boom", "at main"},
      {R"({"panic":"first","panic":"last","backtrace":"a","backtrace":7})", "last", ""},
      {R"({"panic":{"text":"x"},"backtrace":null})", "", ""},
      {R"(["boom","at main"])", "", ""},
      {R"({"panic":"boom")", "", ""},
      {R"({"panic":"boom"} trailing)", "", ""},
  };
  for (const auto& c : cases) {
    const CrashFile f = parse_crash_file(c.text);
    EXPECT_EQ(f.panic, c.panic) << c.text;
    EXPECT_EQ(f.backtrace, c.backtrace) << c.text;
  }
}

TEST(CrashReportBuild, CleanExitWithoutFreshCrashFileGivesNothing) {
  LogFolder env;
  TempDir install;
  write_file(env.dir() / "crash.json", R"({"panic":"old"})");
  EXPECT_FALSE(build_crash_report(LauncherConfig(), install.path(), {}, exited(0, 60)));
  const auto r = build_crash_report(LauncherConfig(), install.path(), {}, exited(0, 60, true));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, "panic");
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->panic, "old");
}

TEST(CrashReportBuild, KindByElapsedTimeAndNoStartSetting) {
  LogFolder env;
  TempDir install;
  struct Case {
    std::string crash;
    double elapsed;
    const char* kind;
  };
  const Case cases[] = {
      {"{}", 5, "no_start"},
      {"{}", 25, "exit"},
      {"{}", 20, "exit"},  // strictly shorter than no_start_s
      {R"({"no_start_s": 0})", 0, "exit"},
      {R"({"no_start_s": 2.5})", 2.4, "no_start"},
      {R"({"no_start_s": "30"})", 25, "exit"},  // not a number: 20
  };
  for (const auto& c : cases) {
    auto r = build_crash_report(crash_config(c.crash), install.path(), {}, exited(1, c.elapsed));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, c.kind) << c.crash << " " << c.elapsed;
  }
  // Without a crash section at all the defaults hold.
  EXPECT_EQ(build_crash_report(Json(), install.path(), {}, exited(1, 5))->kind, "no_start");
}

TEST(CrashReportBuild, StaleCrashFileStillGivesPanicAndBacktrace) {
  LogFolder env;
  TempDir install;
  write_file(env.dir() / "crash.json", R"({"panic":"old panic","backtrace":"at old","extra":1})");
  auto r = build_crash_report(LauncherConfig(), install.path(), {}, exited(3, 60));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, "exit");
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_EQ(r->panic, "old panic");
  EXPECT_EQ(r->backtrace, "at old");

  write_file(env.dir() / "crash.json", R"({"panic":5,"backtrace":"b")");  // not JSON
  r = build_crash_report(LauncherConfig(), install.path(), {}, exited(3, 60));
  EXPECT_EQ(r->panic, "");
  EXPECT_EQ(r->backtrace, "");
}

TEST(CrashReportBuild, GameThatDidNotStart) {
  LogFolder env;
  TempDir install;
  write_file(env.dir() / "crash.json", R"({"panic":"from file","backtrace":"bt"})");
  RunOutcome run;
  run.start_error = "No such file or directory";
  run.elapsed_s = 0.01;
  auto r = build_crash_report(LauncherConfig(), install.path(), {}, run);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, -1);
  EXPECT_EQ(r->kind, "no_start");
  EXPECT_EQ(r->panic, "the game did not start: No such file or directory");
  EXPECT_EQ(r->backtrace, "bt");
}

TEST(CrashReportBuild, LogTailFactsInstalledBuildAndAccount) {
  LogFolder env;
  TempDir install;
  write_file(env.dir() / "q472.log",
             "old line\r\n"
             R"(SystemInfo { os: "Windows 10", cpu: "Intel i5", memory: "8 GiB" })"
             "\nstart --token=abc123 now\n"
             R"(AdapterInfo { name: "Arc", driver: "31.0" })"
             "\nlast\n");
  Manifest m;
  m.build = -7;
  m.name = "0.9.1-beta";
  write_file(data_dir(install.path()) / "installed.json", write_manifest_json(m));
  save_account(install.path(), "player1", "tok-secret", "proof");

  auto r = build_crash_report(crash_config(R"({"log_lines": 4})"), install.path(), {"--fast"}, exited(1, 60));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->log_tail,
            "SystemInfo { os: \"Windows 10\", cpu: \"Intel i5\", memory: \"8 GiB\" }\n"
            "start --token=<cut> now\n"
            "AdapterInfo { name: \"Arc\", driver: \"31.0\" }\nlast");
  EXPECT_EQ(r->os, "Windows 10");
  EXPECT_EQ(r->cpu, "Intel i5");
  EXPECT_EQ(r->ram_mb, 8192);
  EXPECT_EQ(r->gpu, "Arc");
  EXPECT_EQ(r->driver, "31.0");
  EXPECT_EQ(r->build, "-7");
  EXPECT_EQ(r->version, "0.9.1-beta");
  EXPECT_EQ(r->user, "player1");
  EXPECT_EQ(r->token, "tok-secret");
  EXPECT_FALSE(r->offline);

  // log_lines 0: an empty tail, and the facts are looked for in that empty tail.
  r = build_crash_report(crash_config(R"({"log_lines": 0})"), install.path(), {}, exited(1, 60));
  EXPECT_EQ(r->log_tail, "");
  EXPECT_EQ(r->os, "windows");
  EXPECT_EQ(r->cpu, "Test CPU Family 6");
  EXPECT_EQ(r->ram_mb, 0);

  // A fractional or negative log_lines takes 400.
  for (const char* bad : {R"({"log_lines": 2.0})", R"({"log_lines": -1})", R"({"log_lines": "2"})"}) {
    r = build_crash_report(crash_config(bad), install.path(), {}, exited(1, 60));
    EXPECT_EQ(r->log_tail.substr(0, 8), "old line");
  }
}

TEST(CrashReportBuild, HeldTokenAndAccessCodeAreCutButTheTokenFieldStays) {
  LogFolder env;
  TempDir install;
  save_account(install.path(), "player1", "tok-5ecret", "");
  write_file(env.dir() / "crash.json",
             R"J({"panic":"login refused for tok-5ecret","backtrace":"at fetch(CODE-77)"})J");
  write_file(env.dir() / "q472.log", "GET /list?t=tok-5ecret\ncode CODE-77 taken\n");
  set_process_args({"q472", "--watch", "--code=CODE-77"});
  for (const bool offline : {false, true}) {
    const std::vector<std::string> args = offline ? std::vector<std::string>{"--offline"} : std::vector<std::string>{};
    const auto r = build_crash_report(LauncherConfig(), install.path(), args, exited(1, 60));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->panic, "login refused for <cut>");
    EXPECT_EQ(r->backtrace, "at fetch(<cut>)");
    EXPECT_EQ(r->log_tail, "GET /list?t=<cut>\ncode <cut> taken");
    EXPECT_EQ(r->token, offline ? "" : "tok-5ecret");
  }
  set_process_args({});
}

TEST(CrashReportBuild, OfflineGameArgumentDropsTheAccount) {
  LogFolder env;
  TempDir install;
  save_account(install.path(), "player1", "tok-secret", "");
  auto r = build_crash_report(LauncherConfig(), install.path(), {"-x", "--offline"}, exited(1, 60));
  EXPECT_TRUE(r->offline);
  EXPECT_EQ(r->user, "");
  EXPECT_EQ(r->token, "");
  r = build_crash_report(LauncherConfig(), install.path(), {"--offline=1"}, exited(1, 60));
  EXPECT_FALSE(r->offline);
  EXPECT_EQ(r->user, "player1");
}

TEST(LogWindow, ALogThatIsNotAPlainFileIsNotRead) {
  TempDir tmp;
  std::filesystem::create_symlink("/dev/zero", tmp / "q472.log");
  EXPECT_EQ(read_log_window(tmp / "q472.log"), "");
}
