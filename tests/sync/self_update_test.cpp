// The launcher's own update: swap with roll-back, the marker, and the old file's removal.
#include <gtest/gtest.h>

#include "core/hash.h"
#include "support/site_host.h"
#include "sync/self_update.h"

namespace {
using namespace testing_support;
using q472_host::Fault;
const tl::expected<bool, std::string> kNothing(false);
namespace fs = std::filesystem;

TEST(ReplaceFile, SwapKeepsTheOldOne) {
  TempDir dir;
  write_file(dir / "L.exe", "old");
  write_file(dir / "L.exe.new", "new");
  write_file(dir / "L.exe.old", "older");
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
  auto r = replace_file(dir / "L.exe", dir / "missing.new");
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().empty());
  EXPECT_EQ(read_file(dir / "L.exe"), "old");
  EXPECT_FALSE(fs::exists(dir / "L.exe.old"));
}

TEST(ReplaceFile, FirstRenameFailingChangesNothing) {
  TempDir dir;
  write_file(dir / "L.exe.new", "new");
  ASSERT_FALSE(replace_file(dir / "L.exe", dir / "L.exe.new").has_value());
  EXPECT_EQ(read_file(dir / "L.exe.new"), "new");
}

TEST(OldPath, NameWithOld) {
  EXPECT_EQ(old_path("C:/Games/Q472 Launcher.exe"), fs::path("C:/Games/Q472 Launcher.exe.old"));
  EXPECT_EQ(old_path("dir/a"), fs::path("dir/a.old"));
}

TEST(RemoveOldExe, RemovesOrReturnsAtOnce) {
  TempDir dir;
  write_file(dir / "L.exe", "x");
  write_file(dir / "L.exe.old", "y");
  remove_old_exe(dir / "L.exe");
  EXPECT_FALSE(fs::exists(dir / "L.exe.old"));
  EXPECT_TRUE(fs::exists(dir / "L.exe"));
  remove_old_exe(dir / "L.exe");  // nothing there: returns without waiting
}

class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(exe(), "running launcher");
    write_file(dir / ".q472" / "launcher", "");  // the install marker
    fresh = host.publish({{"game.txt", "g"}}, {});
    write_file(host.site() / "blobs" / hex_digest(kNewExe), kNewExe);
    row.path = "Q472 Launcher.exe";
    row.size = std::string(kNewExe).size();
    row.sha256 = hex_digest(kNewExe);
    row.name = "0.3.0";
  }
  fs::path exe() const { return dir / "Q472 Launcher.exe"; }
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
  EXPECT_EQ(read_file(dir / "Q472 Launcher.exe.old"), "running launcher");
  EXPECT_FALSE(fs::exists(dir / "Q472 Launcher.exe.new"));
  EXPECT_EQ(read_file(dir / ".q472" / "launcher_updated"), "0.3.0");
  EXPECT_EQ(progress.copy().bytes_done, row.size);

  // Same hash now: nothing to do, and the old file goes.
  r = update(exe());
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(*r);
  EXPECT_FALSE(fs::exists(dir / "Q472 Launcher.exe.old"));
}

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
  update_launcher_thread(row, host.blobs(), "", agent, slot, /*skip=*/true, exe());
  ASSERT_TRUE(slot.copy().has_value());
  EXPECT_EQ(*slot.copy(), kNothing);
  EXPECT_EQ(host.control().total_hits(), 0u);
}

}  // namespace
