// The launcher's own update: swap with roll-back, the marker, and the old file's removal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "core/hash.h"
#include "platform/replace_executable.h"
#include "support/site_host.h"
#include "sync/self_update.h"

using namespace q472;

namespace {
using namespace testing_support;
using q472_host::Fault;
// The result of an update that has nothing to do: a value of false, not an error.
const tl::expected<bool, std::string> kNothing(false);
namespace fs = std::filesystem;

TEST(ReplaceFile, SwapKeepsTheOldOne) {
  TempDir dir;
  write_file(dir / "L.exe", "old");
  write_file(dir / "L.exe.new", "new");
  write_file(dir / "L.exe.old", "older");
  // The swap rotates three names: the target moves to .old, replacing the older file, and .new
  // takes the target's name.
  ASSERT_TRUE(replace_file(dir / "L.exe", dir / "L.exe.new").has_value());
  EXPECT_EQ(read_file(dir / "L.exe"), "new");
  EXPECT_EQ(read_file(dir / "L.exe.old"), "old");
  EXPECT_FALSE(fs::exists(dir / "L.exe.new"));
}

// A fetched file has the default modes; under the target's name it keeps the target's.
TEST(ReplaceFile, TheNewFileTakesTheTargetsModes) {
  TempDir dir;
  write_file(dir / "L.exe", "old");
  write_file(dir / "L.exe.new", "new");
  fs::permissions(dir / "L.exe", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  fs::permissions(dir / "L.exe.new", fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(replace_file(dir / "L.exe", dir / "L.exe.new").has_value());
  EXPECT_EQ(read_file(dir / "L.exe"), "new");
  EXPECT_EQ(fs::status(dir / "L.exe").permissions(),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

TEST(ReplaceFile, SecondRenameFailingPutsTheTargetBack) {
  TempDir dir;
  write_file(dir / "L.exe", "old");
  // The new file is missing, so the second rename fails after the target has moved; the checks
  // below show it moved back and no .old remains.
  auto r = replace_file(dir / "L.exe", dir / "missing.new");
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().empty());
  EXPECT_EQ(read_file(dir / "L.exe"), "old");
  EXPECT_FALSE(fs::exists(dir / "L.exe.old"));
}

TEST(ReplaceFile, FirstRenameFailingChangesNothing) {
  TempDir dir;
  write_file(dir / "L.exe.new", "new");
  // With no target, nothing moves and the new file stays where it was.
  ASSERT_FALSE(replace_file(dir / "L.exe", dir / "L.exe.new").has_value());
  EXPECT_EQ(read_file(dir / "L.exe.new"), "new");
}

// A kill (or a power cut) at any step of the swap leaves a whole program under the
// launcher's name, runnable: the old one until the one rename, the new one after it.
// Each round runs the swap in a child process that the round's step kills.
TEST(ReplaceFile, AKillAtAnyStepLeavesAProgramUnderTheName) {
  // Each round kills at a later hook call, until one round finishes the swap without being killed
  // and the test returns.
  for (int kill_at = 1; kill_at < 20; ++kill_at) {
    SCOPED_TRACE(kill_at);
    TempDir dir;
    const fs::path target = dir / "L.exe", fresh = dir / "L.exe.new", old = dir / "L.exe.old";
    const fs::path finished = dir / "finished";
    write_file(target, "old program");
    fs::permissions(target, fs::perms::owner_all);
    write_file(fresh, "new program");
    write_file(old, "older");
    // Only a SIGKILL or a clean exit passes; an exit of 1 from a failed swap fails the death test.
    auto killed_or_done = [](int status) {
      return (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
    };
    EXPECT_EXIT(
        {
          int step = 0;
          const auto swapped = replace_running_executable(target, fresh, old, [&] {
            // The hook is called at each step of the swap, and raising SIGKILL there ends the
            // child at once with no cleanup.
            if (++step == kill_at) ::raise(SIGKILL);
          });
          if (swapped) ::close(::open(finished.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
          std::_Exit(swapped ? 0 : 1);
        },
        killed_or_done, "");
    const std::string under_name = read_file(target);
    EXPECT_TRUE(under_name == "old program" || under_name == "new program") << under_name;
    // Whichever program survived must still carry the owner's execute bit.
    EXPECT_NE(fs::status(target).permissions() & fs::perms::owner_exec, fs::perms::none);
    if (fs::exists(finished)) {
      EXPECT_EQ(under_name, "new program");
      EXPECT_EQ(read_file(old), "old program");
      EXPECT_FALSE(fs::exists(fresh));
      // The swap finishes only once kill_at is greater than the number of hook calls, so this
      // shows there were at least two places to stop.
      EXPECT_GT(kill_at, 2);  // there were steps to stop at
      return;
    }
  }
  // Reached only if all 19 rounds ended in a kill.
  ADD_FAILURE() << "the swap never finished";
}

TEST(OldPath, NameWithOld) {
  EXPECT_EQ(old_path("C:/Games/Q472 Launcher.exe"), fs::path("C:/Games/Q472 Launcher.exe.old"));
  EXPECT_EQ(old_path("dir/a"), fs::path("dir/a.old"));
}

TEST(RemoveOldExe, RemovesOrReturnsAtOnce) {
  TempDir dir;
  write_file(dir / "L.exe", "x");
  write_file(dir / "L.exe.old", "y");
  // Deletes the .old beside the given path and leaves the path itself.
  remove_old_exe(dir / "L.exe");
  EXPECT_FALSE(fs::exists(dir / "L.exe.old"));
  EXPECT_TRUE(fs::exists(dir / "L.exe"));
  remove_old_exe(dir / "L.exe");  // nothing there: returns without waiting
}

class SelfUpdate : public ::testing::Test {
 protected:
  // Publishes one game file so the site has a manifest, then stores the new launcher's bytes in
  // blobs under their hex digest, where the update fetches them; row describes that blob.
  void SetUp() override {
    write_file(exe(), "running launcher");
    write_file(dir / ".q472" / "launcher", "");  // the install marker
    fresh = host.publish({{"game.txt", "g"}}, {});
    write_file(host.site() / "blobs" / hex_digest(kNewExe), kNewExe);
    row.path = "Q472 Launcher.exe";
    row.size = std::string(kNewExe).size();
    row.sha256 = Sha256Digest(hex_digest(kNewExe));
    row.name = "0.3.0";
  }
  fs::path exe() const { return dir / "Q472 Launcher.exe"; }
  // Every call uses the same host, agent and progress, so hits and progress can be checked
  // afterward.
  tl::expected<bool, std::string> update(const std::optional<fs::path>& path) {
    return update_launcher_at(path, agent, host.blobs(), "", row, progress);
  }

  static constexpr const char* kNewExe = "the new launcher";
  SiteHost host;
  HttpAgent agent;
  TempDir dir;
  Manifest fresh;
  Entry row;
  SharedProgress progress;
};

TEST_F(SelfUpdate, SwapsAndLeavesTheMarker) {
  write_file(dir / "Q472 Launcher.exe.old", "stale");
  auto r = update(exe());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_EQ(read_file(exe()), kNewExe);
  // The running file ends up as .old, replacing the stale file written first.
  EXPECT_EQ(read_file(dir / "Q472 Launcher.exe.old"), "running launcher");
  EXPECT_FALSE(fs::exists(dir / "Q472 Launcher.exe.new"));
  EXPECT_EQ(read_file(dir / ".q472" / "launcher_updated"), "0.3.0");
  // The download is a step of its own: its bytes against its own size.
  EXPECT_EQ(progress.copy().bytes_done, row.size);
  EXPECT_EQ(progress.copy().bytes_total, row.size);
  EXPECT_EQ(progress.copy().message, "Downloading the launcher 0.3.0");

  // Same hash now: nothing to do, and the old file goes.
  r = update(exe());
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(*r);
  EXPECT_FALSE(fs::exists(dir / "Q472 Launcher.exe.old"));
}

// Each of these returns before any download: no marker, an empty hash, or no path. The host's hit
// count of zero confirms that no request went out.
TEST_F(SelfUpdate, NotInstalledOrNoHashDoesNothing) {
  fs::remove(dir / ".q472" / "launcher");
  EXPECT_EQ(update(exe()), kNothing);
  write_file(dir / ".q472" / "launcher", "");
  row.sha256.clear();
  EXPECT_EQ(update(exe()), kNothing);
  EXPECT_EQ(update(std::nullopt), kNothing);
  EXPECT_EQ(read_file(exe()), "running launcher");
  EXPECT_EQ(host.control().total_hits(), 0u);
}

TEST_F(SelfUpdate, ABadBlobLeavesTheLauncherAlone) {
  // The corrupt fault on the blob's route makes the download fail its hash check, and the test
  // expects no leftover .new and no updated marker.
  host.control().set_fault("/blobs/" + row.sha256.hex(), Fault::corrupt());
  auto r = update(exe());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "its hash did not match");
  EXPECT_EQ(read_file(exe()), "running launcher");
  EXPECT_FALSE(fs::exists(dir / "Q472 Launcher.exe.new"));
  EXPECT_FALSE(fs::exists(dir / ".q472" / "launcher_updated"));
}

TEST_F(SelfUpdate, ThreadHandsItsResultOver) {
  LauncherUpdateSlot slot;
  // With skip set, the thread stores the nothing-to-do result in the slot without contacting the
  // host.
  update_launcher_thread(row, host.blobs(), "", agent, slot, /*skip=*/true, exe());
  ASSERT_TRUE(slot.copy().has_value());
  EXPECT_EQ(*slot.copy(), kNothing);
  EXPECT_EQ(host.control().total_hits(), 0u);
}

}  // namespace
