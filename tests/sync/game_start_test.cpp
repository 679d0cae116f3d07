// Game arguments and the game's start as a real child process.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "game/game_start.h"
#include "platform/command_line.h"
#include "platform/spawn.h"
#include "support/test_support.h"

using namespace q472;

namespace {
using namespace testing_support;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// The cases expect --fullscreen first unless play_fullscreen is the integer 0 or -1. A float, a
// string, a missing key or an out-of-range number still adds it. An exact --fullscreen already
// among the extras prevents a second one, but a different case or a value suffix does not.
TEST(GameArgs, FullscreenRule) {
  struct Case {
    const char* config;
    Args extra;
    Args want;
  };
  const std::vector<Case> cases = {
      {R"({"play_fullscreen": 1})", {}, {"--fullscreen"}},
      {R"({"play_fullscreen": 0})", {"-x"}, {"-x"}},
      {R"({"play_fullscreen": -1})", {"-x"}, {"-x"}},
      {R"({"play_fullscreen": 0.0})", {}, {"--fullscreen"}},
      {R"({"play_fullscreen": "0"})", {}, {"--fullscreen"}},
      {R"({})", {"a"}, {"--fullscreen", "a"}},
      {R"({"play_fullscreen": 18446744073709551615})", {}, {"--fullscreen"}},
      {R"({"play_fullscreen": 1})", {"a", "--fullscreen"}, {"a", "--fullscreen"}},
      {R"({"play_fullscreen": 1})", {"--Fullscreen", "--fullscreen=1"},
       {"--fullscreen", "--Fullscreen", "--fullscreen=1"}},
  };
  for (const Case& c : cases) EXPECT_EQ(game_args(LauncherConfig::parse(c.config), c.extra), c.want) << c.config;
}

// The expected error is the fixed prefix followed by the system's message for a missing file.
TEST(StartGame, MissingProgramIsRefused) {
  TempDir dir;
  auto r = start_game(dir.path(), "Q472.exe", {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "the game did not start: No such file or directory");
}

TEST(StartGame, StartsInTheInstallFolderWithItsArguments) {
  TempDir dir;
  // The script writes to seen.part and then renames it, so the poll below sees seen only once it
  // is complete.
  write_file(dir / "game.sh", "#!/bin/sh\npwd > seen.part\nfor a in \"$@\"; do echo \"$a\" >> seen.part; done\nmv seen.part seen\n");
  // As the sync leaves it: readable, not marked as a program.
  fs::permissions(dir / "game.sh", fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(start_game(dir.path(), "game.sh", {"two words", "x"}).has_value());
  // Polls up to 1000 times at 10 ms each, about ten seconds, because the result is read only after
  // the script has run.
  for (int i = 0; i < 1000 && !fs::exists(dir / "seen"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The built-in configuration asks for full screen.
  EXPECT_EQ(read_file(dir / "seen"), fs::canonical(dir.path()).string() + "\n--fullscreen\ntwo words\nx\n");
}

TEST(RunAndWait, ExitCodesAndRawArgument) {
  TempDir dir;
  auto r = run_and_wait("/bin/sh", {"-c", "exit 7"}, dir.path(), kCreateNoWindow);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 7u);
  ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", "test \"$0\" = 'a \"b\"'"};
  // The raw text goes after the args, so sh sees it as $0 with its quotes kept, and the script's
  // test exits with 0.
  spec.raw = "a \"b\"";
  EXPECT_EQ(run_and_wait(spec).value_or(99), 0u);
  // A missing program gives no value instead of an exit code.
  EXPECT_FALSE(run_and_wait(dir / "nothing", {}, {}, 0).has_value());
}

}  // namespace

namespace {
TEST(WindowsCommandLine, QuotingRoundTripsThroughTheUsualParser) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // Each expected string puts a space before every argument. A trailing backslash is doubled only
  // when the argument is quoted, and a run of backslashes before a quote is doubled, with one more
  // added to escape the quote.
  const std::vector<Case> cases = {
      {{"plain"}, " plain"},
      {{""}, " \"\""},
      {{"two words"}, " \"two words\""},
      {{"say \"hi\""}, " \"say \\\"hi\\\"\""},
      {{"C:\\dir\\"}, " C:\\dir\\"},
      {{"C:\\my dir\\"}, " \"C:\\my dir\\\\\""},
      {{"a\\\\\"b"}, " \"a\\\\\\\\\\\"b\""},
      {{"x", "--fullscreen"}, " x --fullscreen"},
  };
  for (const auto& c : cases) EXPECT_EQ(windows_arguments(c.args, nullptr), c.want) << c.want;
  const std::string raw = "/C \"start \"\" https://q472.example\"";
  EXPECT_EQ(windows_arguments({"/x"}, &raw), " /x " + raw);
}
}  // namespace
