// The sync against a published site on the real host, where lists and folders meet
// awkwardly: listed names that look temporary, paths that change kind between
// builds, and temporary files that an earlier sync left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "support/site_host.h"
#include "sync/download.h"
#include "sync/sync.h"

using namespace q472;

namespace {
using namespace testing_support;
namespace fs = std::filesystem;

DownloadSettings settings(double share = 0.25, std::uint64_t n = 16) {
  DownloadSettings s;
  s.parallel = 4;
  s.fetch_share = share;
  s.fetch_n = n;
  return s;
}

q472_publish::GameOptions packed(std::uint64_t pack_under) {
  q472_publish::GameOptions o;
  o.pack_under = pack_under;
  return o;
}

class SyncFaults : public ::testing::Test {
 protected:
  Progress sync(const Manifest& m, DownloadSettings s = settings()) {
    SharedProgress progress;
    run_sync(agent, install.path(), m, host.blobs(), "", s, progress, make_flag());
    return progress.copy();
  }
  void expect_files(const Manifest& m) {
    for (const auto& e : m.files) EXPECT_EQ(read_file(install / e.path), read_file(host.build() / e.path)) << e.path;
  }
  // No temporary file is left anywhere, and the sync's temporary folder is gone.
  void expect_no_temporary_files(const Manifest& m) {
    std::set<fs::path> listed;
    for (const auto& e : m.files) listed.insert(install / e.path);
    for (auto it = fs::recursive_directory_iterator(install.path()); it != fs::recursive_directory_iterator(); ++it)
      if (it->path().extension() == ".part" && !listed.count(it->path())) ADD_FAILURE() << "left behind: " << it->path();
    EXPECT_FALSE(fs::exists(install / ".q472" / "tmp"));
  }

  SiteHost host;
  HttpAgent agent{4};
  TempDir install;
};

// A listed file named like another listed file's temporary name: both end in place,
// whether they come as single files or out of one pack.
TEST_F(SyncFaults, ListedNamesThatLookTemporaryAreNeverOverwritten) {
  for (const std::uint64_t pack_under : {std::uint64_t{0}, std::uint64_t{1000}}) {
    fs::remove_all(install.path());
    fs::create_directories(install.path());
    const std::map<std::string, std::string> files = {{"X", "the file itself"},
                                                      {"X.part", "a listed file of its own"},
                                                      {"d/Y.part", "inner"},
                                                      {"d/Y", "inner's neighbour"}};
    Manifest m = host.publish(files, packed(pack_under));
    Progress p = sync(m, settings(0.0, 0));
    ASSERT_FALSE(p.error) << *p.error;
    EXPECT_EQ(p.message, "Ready: build " + m.name);
    expect_files(m);
    expect_no_temporary_files(m);
    // And the next sync finds every file in place.
    p = sync(m);
    EXPECT_EQ(p.lines.at(0), "0 of 4 file(s) to fetch (0.0 MB, 0 request(s): 0 pack(s))");
    EXPECT_TRUE(p.done);
  }
}

// A list can name one file twice under two spellings with two contents: whichever
// comes last wins on disk, so the other is never in place and the sync never says so.
TEST_F(SyncFaults, ASyncThatLeavesAListedFileWrongNeverSucceeds) {
  Manifest m = host.publish({{"a/b", "first content"}, {"c", "second content, longer"}}, packed(0));
  m.files[1].path = "a//b";
  for (int run = 0; run < 2; ++run) {
    Progress p = sync(m);
    ASSERT_TRUE(p.error.has_value()) << run;
    EXPECT_TRUE(p.error->starts_with("Download failed (a")) << *p.error;
    EXPECT_TRUE(p.error->ends_with(": not in place after the download). Try again.")) << *p.error;
    EXPECT_FALSE(p.done);
    // The record is written while the files are checked: a failed check leaves
    // neither it nor its temporary.
    EXPECT_FALSE(fs::exists(install / ".q472" / "installed.json"));
    EXPECT_FALSE(fs::exists(install / ".q472" / "installed.json.part"));
  }
}

// A path that is a file in one build and a folder in the next, and back, in both
// directions and as single files or packs: what the old build owned gives way.
TEST_F(SyncFaults, PathsThatChangeKindBetweenBuilds) {
  for (const std::uint64_t pack_under : {std::uint64_t{0}, std::uint64_t{1000}}) {
    fs::remove_all(install.path());
    fs::create_directories(install.path());
    const std::map<std::string, std::string> file_build = {{"data", "data as one file"}, {"keep", "k"}};
    const std::map<std::string, std::string> folder_build = {
        {"data/a.bin", "aaa"}, {"data/sub/b.bin", "bbb"}, {"keep", "k"}};
    Manifest as_file = host.publish(file_build, packed(pack_under));
    Manifest as_folder = host.publish(folder_build, packed(pack_under));

    Progress p = sync(as_file, settings(0.0, 0));
    ASSERT_TRUE(p.done) << p.error.value_or("");
    p = sync(as_folder, settings(0.0, 0));
    ASSERT_TRUE(p.done) << pack_under << ": " << p.error.value_or("");
    for (const auto& [path, bytes] : folder_build) EXPECT_EQ(read_file(install / path), bytes);
    EXPECT_NE(std::find(p.lines.begin(), p.lines.end(), "removed data"), p.lines.end());
    EXPECT_EQ(read_installed(install.path()), as_folder);

    p = sync(as_file, settings(0.0, 0));
    ASSERT_TRUE(p.done) << pack_under << ": " << p.error.value_or("");
    for (const auto& [path, bytes] : file_build) EXPECT_EQ(read_file(install / path), bytes);
    for (const std::string gone : {"removed data/a.bin", "removed data/sub/b.bin"})
      EXPECT_NE(std::find(p.lines.begin(), p.lines.end(), gone), p.lines.end()) << gone;
    expect_no_temporary_files(as_file);
  }
}

// What no list named is the player's: it is never removed, the sync ends before any
// download, and its text names what is in the way.
TEST_F(SyncFaults, PlayerFilesInTheWayAreKeptAndNamed) {
  Manifest as_folder = host.publish({{"data/a.bin", "aaa"}}, packed(0));
  Manifest as_file = host.publish({{"data", "data as one file"}, {"mods/m.pak", "m"}}, packed(0));
  ASSERT_TRUE(sync(as_folder).done);
  write_file(install / "data" / "saves" / "slot1.sav", "my progress");
  write_file(install / "mods", "a file of mine where the game wants a folder");
  const auto hits = host.control().total_hits();

  Progress p = sync(as_file);
  const std::string text = p.error.value_or("");
  EXPECT_TRUE(text == "data/saves/slot1.sav: stands in the way of this build's files; move it away and try again" ||
              text == "mods: stands in the way of this build's files; move it away and try again")
      << text;
  EXPECT_FALSE(p.done);
  EXPECT_EQ(host.control().total_hits(), hits);
  EXPECT_EQ(read_file(install / "data" / "saves" / "slot1.sav"), "my progress");
  EXPECT_EQ(read_file(install / "data" / "a.bin"), "aaa");  // nothing half-removed
  EXPECT_EQ(read_file(install / "mods"), "a file of mine where the game wants a folder");
  EXPECT_EQ(read_installed(install.path()), as_folder);

  // With the save moved away, the folder goes; the file of the player's still stops it.
  fs::remove_all(install / "data" / "saves");
  p = sync(as_file);
  EXPECT_EQ(p.error.value_or(""), "mods: stands in the way of this build's files; move it away and try again");
  EXPECT_EQ(read_file(install / "mods"), "a file of mine where the game wants a folder");
  fs::remove(install / "mods");
  p = sync(as_file);
  ASSERT_TRUE(p.done) << p.error.value_or("");
  expect_files(as_file);
}

// Temporary files of the sync's own naming from a sync that was cut short go at the
// start of the next one, even when the list has changed since; other files stay.
TEST_F(SyncFaults, LeftoverTemporaryFilesGoAtTheStart) {
  Manifest m = host.publish({{"a", "aaa"}}, packed(0));
  const fs::path tmp = install / ".q472" / "tmp";
  write_file(tmp / "file-17.part", std::string(100000, 'f'));
  write_file(tmp / "pack-0123456789abcdef-3.part", std::string(100000, 'p'));
  write_file(install / ".q472" / "pack-0123456789abcdef.part", std::string(100000, 'o'));
  write_file(tmp / "notes.txt", "not the sync's");
  write_file(install / "a.part", "not the sync's either");
  Progress p = sync(m);
  ASSERT_TRUE(p.done) << p.error.value_or("");
  EXPECT_FALSE(fs::exists(tmp / "file-17.part"));
  EXPECT_FALSE(fs::exists(tmp / "pack-0123456789abcdef-3.part"));
  EXPECT_FALSE(fs::exists(install / ".q472" / "pack-0123456789abcdef.part"));
  EXPECT_EQ(read_file(tmp / "notes.txt"), "not the sync's");
  EXPECT_EQ(read_file(install / "a.part"), "not the sync's either");
}

// A list that names files inside the sync's temporary folder keeps them: the sync
// works in another folder then.
TEST_F(SyncFaults, ListedFilesInTheTemporaryFolderAreTheList) {
  Manifest m = host.publish({{".q472/tmp/file-1.part", "listed"}, {"b", "bbb"}}, packed(0));
  for (int run = 0; run < 2; ++run) {
    Progress p = sync(m);
    ASSERT_TRUE(p.done) << p.error.value_or("");
    expect_files(m);
  }
  EXPECT_FALSE(fs::exists(install / ".q472" / "tmp1"));
}

}  // namespace
