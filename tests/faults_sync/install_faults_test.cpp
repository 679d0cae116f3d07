// The headless install (--auto) of the shipped build, cut short or out of room, run
// as a child process with the stand-ins on PATH.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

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

testing_support::RunResult run_auto(const StandinEnv& env, const fs::path& dir,
                                    std::map<std::string, std::optional<std::string>> changes = {}) {
  auto vars = env.vars();
  for (auto& [k, v] : changes) vars[k] = v;
  return run_program(launcher_exe(), {launcher_exe().string(), "--auto", "--dir=" + dir.string()}, vars);
}

// The whole install is there: copy, icon, both shortcuts, seven values, marker.
void expect_complete_install(const StandinEnv& env, const fs::path& dir) {
  const fs::path exe = dir / "Q472 Launcher.exe";
  EXPECT_EQ(read_file(exe), read_file(launcher_exe()));
  env.expect_shortcuts(exe, dir, dir / ".q472" / "icon.ico");
  EXPECT_EQ(env.value_names(), kValueOrder);
  EXPECT_EQ(read_file(dir / ".q472" / "launcher"), "Q472 launcher install\n");
}

// An install that ends before its last step leaves no marker, so the next --auto
// installs again: a reg call that fails, and one during which the launcher is killed.
TEST(InstallCutShort, TheNextAutoRunInstallsAgain) {
  struct Case {
    std::string what;
    bool kill;
  };
  for (const Case& c : {Case{"reg fails", false}, Case{"killed during reg", true}}) {
    StandinEnv env;
    const fs::path dir = env.root / "Games" / "Q472";
    std::map<std::string, std::optional<std::string>> changes;
    if (c.kill) {
      // A reg that kills the launcher that started it when it gets to Publisher.
      const fs::path bin = env.root / "killing-bin";
      write_file(bin / "reg", "#!/bin/sh\ncase \"$*\" in *Publisher*) kill -KILL $PPID; exit 1 ;; esac\nexec '" +
                                  (StandinEnv::standins() / "reg").string() + "' \"$@\"\n");
      fs::permissions(bin / "reg", fs::perms::owner_all);
      changes["PATH"] = bin.string() + ":" + *env.vars().at("PATH");
    } else {
      changes["Q472_FAIL_REG"] = "Publisher";
    }
    auto cut = run_auto(env, dir, changes);
    EXPECT_NE(cut.exit_code, 0) << c.what;
    EXPECT_EQ(env.value_names(), (std::vector<std::string>{"DisplayName", "DisplayIcon"})) << c.what;
    EXPECT_FALSE(fs::exists(dir / ".q472" / "launcher")) << c.what;

    auto again = run_auto(env, dir);
    EXPECT_EQ(again.out, "[Launcher] installed: " + (dir / "Q472 Launcher.exe").string() + "\n" + kNotSignedLine)
        << c.what << again.err;
    expect_complete_install(env, dir);

    // Complete now: the run after that installs nothing.
    const auto calls = env.calls().size();
    EXPECT_EQ(run_auto(env, dir).out, kNotSignedLine) << c.what;
    EXPECT_EQ(env.calls().size(), calls) << c.what;
  }
}

// A tmpfs of its own, unmounted when the test ends.
class SmallDisk {
 public:
  SmallDisk(const fs::path& at, const std::string& size) : at_(at) {
    fs::create_directories(at);
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0)
      mounted_ = true;
    else
      why_ = std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string why_;
};

// A disk too small for the launcher's copy: the system's own reason reaches the
// player, and nothing half-copied stays.
TEST(InstallOutOfRoom, TheCopyFailsWithTheSystemsText) {
  StandinEnv env;
  const fs::path disk = env.root / "disk";
  SmallDisk small(disk, "1m");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (" << small.why() << ")";
  ASSERT_GT(fs::file_size(launcher_exe()), 2u * 1024 * 1024) << "the launcher must not fit on the small disk";

  const fs::path dir = disk / "Q472";
  auto r = run_auto(env, dir);
  EXPECT_EQ(r.out, "[Launcher] not installed: copying the launcher: No space left on device\n") << r.err;
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_FALSE(fs::exists(dir / "Q472 Launcher.exe"));
  EXPECT_FALSE(fs::exists(dir / "Q472 Launcher.exe.part"));
  EXPECT_FALSE(fs::exists(dir / ".q472" / "launcher"));
  EXPECT_TRUE(env.calls().empty());
}

}  // namespace
