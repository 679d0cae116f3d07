// The cmd stand-in removes folders as cmd would: after its delay, and with every %NAME%
// of a set variable replaced, between double quotes too. That is why the uninstall
// screen never hands it a folder text with "%".
#include <gtest/gtest.h>

#include "install/standin_env.h"
#include "support/test_support.h"

namespace {
namespace fs = std::filesystem;
using install_test::StandinEnv;
using testing_support::run_program;

TEST(CmdStandin, RemovesTheQuotedFolderWithVariablesExpandedAsCmdDoes) {
  StandinEnv env;
  const fs::path games = env.root / "Games";
  fs::create_directories(games / "Q472" / ".q472");
  fs::create_directories(env.root / "%GAMES_DIR%");
  fs::create_directories(env.root / "Keep");
  auto vars = env.vars();
  vars["Q472_CMD_DELAY_S"] = "0";
  vars["games_dir"] = games.string();
  const fs::path cmd = StandinEnv::standins() / "cmd";

  // The folder as shown.
  auto r = run_program(
      cmd, {cmd.string(), "/C", "ping -n 3 127.0.0.1 >NUL & rmdir /S /Q \"" + (games / "Q472").string() + "\""}, vars);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(fs::exists(games / "Q472"));

  // A folder text with %NAME%: the variable's folder goes (names in any case), not the one shown.
  r = run_program(cmd, {cmd.string(), "/C", "ping -n 3 127.0.0.1 >NUL & rmdir /S /Q \"%GAMES_DIR%\""}, vars,
                  env.root.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(fs::exists(games));
  EXPECT_TRUE(fs::exists(env.root / "%GAMES_DIR%"));
  EXPECT_TRUE(fs::exists(env.root / "Keep"));
}

}  // namespace
