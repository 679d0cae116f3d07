// The stand-ins for the Windows programs do what the uninstall asks of them too.
#include <gtest/gtest.h>

#include "install/install.h"
#include "install/standin_env.h"
#include "support/test_support.h"

using namespace q472;

namespace {

namespace fs = std::filesystem;
using install_test::StandinEnv;
using testing_support::run_program;
using testing_support::write_file;

testing_support::RunResult standin(const StandinEnv& env, const std::string& name, std::vector<std::string> args,
                                   std::map<std::string, std::optional<std::string>> changes = {}) {
  auto vars = env.vars();
  for (auto& [k, v] : changes) vars[k] = v;
  const fs::path program = StandinEnv::standins() / name;
  args.insert(args.begin(), program.string());
  return run_program(program, args, vars);
}

// Two values under kUninstallKey and one under another key; the REG_DWORD add with data "one" must
// fail.
TEST(Standins, RegDeletesTheKeyAndFailsWhenItIsGone) {
  StandinEnv env;
  for (const auto& name : {"DisplayName", "NoModify"})
    ASSERT_EQ(standin(env, "reg", {"add", kUninstallKey, "/v", name, "/t", "REG_DWORD", "/d", "1", "/f"}).exit_code, 0);
  ASSERT_EQ(standin(env, "reg", {"add", "HKCU\\Software\\Other", "/v", "X", "/t", "REG_SZ", "/d", "a b", "/f"}).exit_code,
            0);
  EXPECT_EQ(standin(env, "reg", {"add", kUninstallKey, "/v", "Bad", "/t", "REG_DWORD", "/d", "one", "/f"}).exit_code, 1);
  EXPECT_EQ(standin(env, "reg", {"delete", kUninstallKey, "/f"}).exit_code, 0);
  // Only X, under the other key, is left: the delete took both values of kUninstallKey, and the
  // failed "Bad" add wrote nothing.
  EXPECT_EQ(env.value_names(), (std::vector<std::string>{"X"}));
  EXPECT_EQ(standin(env, "reg", {"delete", kUninstallKey, "/f"}).exit_code, 1);
  // Two adds, the other key, the failed add and two deletes make six: failing calls are recorded
  // too.
  EXPECT_EQ(env.calls_of("reg").size(), 6u);
}

TEST(Standins, CmdRemovesTheFolderAfterTheDelayAndRecordsPages) {
  StandinEnv env;
  const fs::path folder = env.root / "Games" / "Q472 x";
  write_file(folder / ".q472" / "launcher", "x");
  // The folder name holds a space, so the quoted path must reach rmdir whole.
  auto r = standin(env, "cmd", {"/C", "ping -n 3 127.0.0.1 >NUL & rmdir /S /Q \"" + folder.string() + "\""},
                   {{"Q472_CMD_DELAY_S", "0"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(fs::exists(folder));
  // Only the named folder goes; its parent stays.
  EXPECT_TRUE(fs::exists(env.root / "Games"));

  EXPECT_EQ(standin(env, "cmd", {"/C", "start", "", "https://q472.example/support"}).exit_code, 0);
  auto calls = env.calls_of("cmd");
  ASSERT_EQ(calls.size(), 2u);
  // The empty title argument survives as an empty field, since split_tabs yields "" between two
  // adjacent tabs.
  EXPECT_EQ(calls[1], (std::vector<std::string>{"cmd", "/C", "start", "", "https://q472.example/support"}));
  // Q472_FAIL_CMD set to "*" makes this call fail, and a del command exits 1 as well.
  EXPECT_EQ(standin(env, "cmd", {"/C", "start", "", "https://x.example"}, {{"Q472_FAIL_CMD", "*"}}).exit_code, 1);
  EXPECT_EQ(standin(env, "cmd", {"/C", "del", "x"}).exit_code, 1);
}

}  // namespace
