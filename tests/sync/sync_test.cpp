// The sync against a published site on the real host: check, plan, downloads,
// failures, removals and the installed state.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include <chrono>
#include <thread>

#include "platform/file_lock.h"
#include "support/site_host.h"
#include "sync/download.h"
#include "sync/sync.h"

using namespace q472;

namespace {
using namespace testing_support;
using q472_host::Fault;
namespace fs = std::filesystem;

DownloadSettings settings(std::uint64_t parallel = 1, double share = 0.25, std::uint64_t n = 16) {
  DownloadSettings s;
  s.parallel = parallel;
  s.fetch_share = share;
  s.fetch_n = n;
  return s;
}

// Every file as its own blob, no packs.
q472_publish::GameOptions plain() {
  q472_publish::GameOptions o;
  o.pack_under = 0;
  return o;
}

std::string blob_path(const Sha256Digest& sha) { return "/blobs/" + sha.hex(); }

class Sync : public ::testing::Test {
 protected:
  Progress sync(const Manifest& m, DownloadSettings s = settings(), Flag stop = make_flag()) {
    SharedProgress progress;
    run_sync(agent, install.path(), m, host.blobs(), "", s, progress, stop);
    return progress.copy();
  }
  static std::vector<std::string> lines_starting(const Progress& p, std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& l : p.lines)
      if (l.starts_with(prefix)) out.push_back(l);
    return out;
  }

  SiteHost host;
  HttpAgent agent{4};
  TempDir install;
};

TEST_F(Sync, FreshInstallThenUpToDate) {
  q472_publish::GameOptions o;
  o.name = "b1";
  o.pack_under = 100;  // the two small files also lie in a pack
  const std::map<std::string, std::string> files = {
      {"Q472.exe", std::string(5000, 'e')}, {"data/a.txt", "alpha"}, {"data/b.txt", "bravo"}};
  Manifest m = host.publish(files, o);
  ASSERT_EQ(m.packs.size(), 1u);

  Progress p = sync(m);
  ASSERT_FALSE(p.error) << *p.error;
  EXPECT_TRUE(p.done);
  EXPECT_EQ(p.message, "Ready: build b1");
  for (const auto& [path, bytes] : files) EXPECT_EQ(read_file(install / path), bytes);
  EXPECT_EQ(read_installed(install.path()), m);
  EXPECT_EQ(p.lines.front(), "3 of 3 file(s) to fetch (0.0 MB, 2 request(s): 1 pack(s))");
  EXPECT_EQ(p.files_done, 3u);
  EXPECT_EQ(p.bytes_done, 5000u + 10u);
  EXPECT_EQ(p.bytes_total, 5010u);
  EXPECT_FALSE(fs::exists(install / ".q472" / ("pack-" + m.packs[0].sha256.hex().substr(0, 16) + ".part")));

  const auto hits = host.control().total_hits();
  p = sync(m);
  EXPECT_TRUE(p.done);
  EXPECT_EQ(p.message, "Ready: build b1");
  ASSERT_EQ(p.lines.size(), 1u);
  EXPECT_EQ(p.lines[0], "0 of 3 file(s) to fetch (0.0 MB, 0 request(s): 0 pack(s))");
  EXPECT_EQ(p.files_total, 0u);
  EXPECT_EQ(host.control().total_hits(), hits);
}

TEST_F(Sync, PresentMeansSameLengthAndSameHash) {
  Manifest m = host.publish({{"a", "0123456789"}, {"b", "abcdefghij"}, {"c", "keep me"}}, plain());
  write_file(install / "a", "0123456780");  // right length, other content
  write_file(install / "b", "short");       // other length
  write_file(install / "c", "keep me");
  Progress p = sync(m);
  ASSERT_TRUE(p.done);
  EXPECT_EQ(p.lines.front().rfind("2 of 3 file(s)", 0), 0u) << p.lines.front();
  EXPECT_EQ(read_file(install / "a"), "0123456789");
  EXPECT_EQ(read_file(install / "b"), "abcdefghij");
  EXPECT_EQ(host.control().hits(blob_path(m.files[2].sha256)), 0u);
}

// Files are looked at through their folders: a missing folder makes its files
// wanted, a folder reached through a link is a folder like any other.
TEST_F(Sync, FilesInMissingFoldersAreWantedAndPresentOnesStay) {
  Manifest m = host.publish({{"d1/x", "present"}, {"d1/z", "missing"}, {"d2/y", "no folder"}, {"lnk/w", "linked"}},
                            plain());
  write_file(install / "d1/x", "present");
  write_file(install / "real/w", "linked");
  fs::create_directory_symlink(install / "real", install / "lnk");
  Progress p = sync(m, settings(4));
  ASSERT_TRUE(p.done) << (p.error ? *p.error : "");
  EXPECT_EQ(p.lines.front().rfind("2 of 4 file(s)", 0), 0u) << p.lines.front();
  EXPECT_EQ(read_file(install / "d1/z"), "missing");
  EXPECT_EQ(read_file(install / "d2/y"), "no folder");
  for (const Entry& e : m.files) {
    if (e.path == "d1/x" || e.path == "lnk/w") {
      EXPECT_EQ(host.control().hits(blob_path(e.sha256)), 0u) << e.path;
    }
  }
}

// Jobs of sizes 5, 9, 9 planned as A, B, C are taken C, B, A.
TEST_F(Sync, LargestFirstAndLaterFirstAmongEquals) {
  Manifest m = host.publish({{"A", "55555"}, {"B", "999999999"}, {"C", "ccccccccc"}}, plain());
  Progress p = sync(m, settings(1));
  ASSERT_TRUE(p.done);
  EXPECT_EQ(lines_starting(p, "got "), (std::vector<std::string>{"got C", "got B", "got A"}));
}

TEST_F(Sync, PackOrSingleFilesByCountAndShare) {
  // One pack of four files of 10, 10, 10 and 70 bytes.
  q472_publish::GameOptions o;
  o.pack_under = 1000;
  Manifest m = host.publish({{"p1", std::string(10, '1')}, {"p2", std::string(10, '2')},
                             {"p3", std::string(10, '3')}, {"p4", std::string(70, '4')}},
                            o);
  ASSERT_EQ(m.packs.size(), 1u);
  ASSERT_EQ(m.packs[0].size, 100u);
  struct Case {
    std::vector<std::string> present;  // files put in place before the sync
    DownloadSettings s;
    std::string plan;
  };
  const std::vector<Case> cases = {
      // 1 of 4 wanted, 10 bytes < 25: single file.
      {{"p2", "p3", "p4"}, settings(1, 0.25, 16), "1 of 4 file(s) to fetch (0.0 MB, 1 request(s): 0 pack(s))"},
      // 70 bytes >= 25: the whole pack.
      {{"p1", "p2", "p3"}, settings(1, 0.25, 16), "1 of 4 file(s) to fetch (0.0 MB, 1 request(s): 1 pack(s))"},
      // fetch_n 2 reached by 2 wanted files.
      {{"p3", "p4"}, settings(1, 0.9, 2), "2 of 4 file(s) to fetch (0.0 MB, 1 request(s): 1 pack(s))"},
      // fetch_n 0: any wanted file fetches its pack.
      {{"p2", "p3", "p4"}, settings(1, 0.9, 0), "1 of 4 file(s) to fetch (0.0 MB, 1 request(s): 1 pack(s))"},
      // fetch_share 0 as well.
      {{"p2", "p3", "p4"}, settings(1, 0.0, 16), "1 of 4 file(s) to fetch (0.0 MB, 1 request(s): 1 pack(s))"},
      // The share's boundary: 10 bytes of 100 are exactly a share of 0.1, which takes
      // the pack; a share just above it does not.
      {{"p2", "p3", "p4"}, settings(1, 0.1, 16), "1 of 4 file(s) to fetch (0.0 MB, 1 request(s): 1 pack(s))"},
      {{"p2", "p3", "p4"}, settings(1, 0.1001, 16), "1 of 4 file(s) to fetch (0.0 MB, 1 request(s): 0 pack(s))"},
      // The count's boundary: 2 wanted of fetch_n 3 is not enough.
      {{"p3", "p4"}, settings(1, 0.9, 3), "2 of 4 file(s) to fetch (0.0 MB, 2 request(s): 0 pack(s))"},
  };
  for (const Case& c : cases) {
    fs::remove_all(install.path());
    fs::create_directories(install.path());
    for (const auto& name : c.present) write_file(install / name, read_file(host.build() / name));
    Progress p = sync(m, c.s);
    ASSERT_TRUE(p.done) << p.error.value_or("");
    EXPECT_EQ(p.lines.front(), c.plan);
    for (const auto& e : m.files) EXPECT_EQ(read_file(install / e.path), read_file(host.build() / e.path));
  }
}

// A list older than the installed build is refused before anything is fetched or
// replaced, its launcher row included; the installed build stays whole. The same build
// again is taken: that is a repair.
TEST_F(Sync, AListOlderThanTheInstalledBuildIsRefusedBeforeAnyRequest) {
  q472_publish::GameOptions newer = plain();
  newer.build = 5;
  newer.name = "b5";
  const Manifest v5 = host.publish({{"game.exe", "five"}, {"data/a.txt", "a5"}}, newer);
  ASSERT_TRUE(sync(v5).done);

  q472_publish::GameOptions older = plain();
  older.build = 3;
  older.name = "b3";
  write_file(install / "old-launcher.exe", "launcher of build 3");
  older.launcher = install / "old-launcher.exe";
  older.launcher_version = "0.3";
  const Manifest v3 = host.publish({{"game.exe", "three"}, {"data/b.txt", "b3"}}, older);
  ASSERT_TRUE(v3.launcher);
  const std::uint64_t hits = host.control().total_hits();
  const Progress refused = sync(v3);
  EXPECT_EQ(refused.error.value_or(""),
            "the download list is build 3, older than the installed build 5: not installed");
  EXPECT_FALSE(refused.done);
  EXPECT_EQ(host.control().total_hits(), hits);
  EXPECT_EQ(read_file(install / "game.exe"), "five");
  EXPECT_FALSE(fs::exists(install / "data/b.txt"));
  EXPECT_EQ(read_installed(install.path()), v5);

  write_file(install / "data/a.txt", "damaged");
  const Progress repair = sync(v5);
  ASSERT_TRUE(repair.done) << repair.error.value_or("");
  EXPECT_EQ(read_file(install / "data/a.txt"), "a5");
}

// A previous list that names a path climbing out of the install folder never makes
// the sync remove what lies there.
TEST_F(Sync, AClimbingPathOfThePreviousListIsNeverRemoved) {
  const fs::path game = install / "game";
  fs::create_directories(game);
  write_file(install / "outside.txt", "the player's");
  write_file(install / "sub" / "outside.txt", "the player's too");
  const Manifest m = host.publish({{"keep", "k"}}, plain());
  Manifest previous = m;
  for (const std::string climbing : {"../outside.txt", "a/../../sub/outside.txt"}) {
    Entry e = m.files[0];
    e.path = climbing;
    previous.files.push_back(e);
  }
  write_file(game / ".q472" / "installed.json", write_manifest_json(previous));
  SharedProgress progress;
  run_sync(agent, game, m, host.blobs(), "", settings(), progress, make_flag());
  const Progress p = progress.copy();
  ASSERT_TRUE(p.done) << p.error.value_or("");
  EXPECT_TRUE(lines_starting(p, "removed ").empty());
  EXPECT_EQ(read_file(install / "outside.txt"), "the player's");
  EXPECT_EQ(read_file(install / "sub" / "outside.txt"), "the player's too");
}

TEST_F(Sync, PackIndexOutOfRangeIsASingleFile) {
  Manifest m = host.publish({{"x", "xxxx"}}, plain());
  m.files[0].pack = 0;  // there are no packs
  Progress p = sync(m, settings(1, 0.0, 0));
  ASSERT_TRUE(p.done);
  EXPECT_EQ(p.lines.front(), "1 of 1 file(s) to fetch (0.0 MB, 1 request(s): 0 pack(s))");
  EXPECT_EQ(read_file(install / "x"), "xxxx");
}

TEST_F(Sync, BadPathsStopBeforeAnyDownload) {
  for (const std::string bad : {"../x", "a/../b", "/x", "C:x", "\\x", "./x"}) {
    Manifest m = host.publish({{"ok", "fine"}}, plain());
    Entry e = m.files[0];
    e.path = bad;
    m.files.push_back(e);
    Progress p = sync(m);
    EXPECT_EQ(p.error.value_or(""), "a bad path in the manifest: " + bad);
    EXPECT_FALSE(p.done);
  }
  EXPECT_EQ(host.control().total_hits(), 0u);
  EXPECT_FALSE(fs::exists(install / "ok"));
  EXPECT_FALSE(fs::exists(install / ".q472" / "installed.json"));
}

TEST_F(Sync, ThreeAttemptsThenOneFailedLine) {
  Manifest m = host.publish({{"f", "content"}}, plain());
  host.control().set_fault(blob_path(m.files[0].sha256), Fault::answer(500));
  Progress p = sync(m);
  EXPECT_EQ(host.control().hits(blob_path(m.files[0].sha256)), 3u);
  const auto failed = lines_starting(p, "FAILED ");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].rfind("FAILED f: ", 0), 0u) << failed[0];
  ASSERT_TRUE(p.error.has_value());
  EXPECT_EQ(p.error->rfind("Download failed (f: ", 0), 0u) << *p.error;
  EXPECT_TRUE(p.error->ends_with("). Try again."));
  EXPECT_FALSE(fs::exists(install / "f"));
  EXPECT_FALSE(fs::exists(install / "f.part"));
  EXPECT_FALSE(fs::exists(install / ".q472" / "installed.json"));

  // Two failures and then a good answer: no FAILED line at all.
  host.control().set_fault(blob_path(m.files[0].sha256), Fault::answer(503, 2));
  p = sync(m);
  EXPECT_TRUE(p.done);
  EXPECT_TRUE(lines_starting(p, "FAILED ").empty());
}

TEST_F(Sync, PackEntryWithAnotherHashFailsItsAttempts) {
  q472_publish::GameOptions o;
  o.pack_under = 1000;
  Manifest m = host.publish({{"p1", "first"}, {"p2", "second"}, {"p3", "third"}}, o);
  m.files[1].sha256 = Sha256Digest(hex_digest("not second"));
  Progress p = sync(m, settings(1, 0.0, 0));
  ASSERT_TRUE(p.error.has_value());
  EXPECT_EQ(*p.error, "Download failed (a pack of 3 file(s) (0.0 MB): p2: its hash did not match in the pack). Try again.");
  EXPECT_EQ(host.control().hits(blob_path(m.packs[0].sha256)), 3u);
  EXPECT_EQ(read_file(install / "p1"), "first");  // placed before the bad one, kept
  EXPECT_FALSE(fs::exists(install / "p2"));
  // Only the marker of the update that did not finish.
  for (auto& e : fs::directory_iterator(install / ".q472"))
    if (e.path().filename() != "update-under-way") ADD_FAILURE() << "left behind: " << e.path();
}

// An entry that lies outside its pack fails its attempts without reading or
// allocating past the pack, whatever its numbers.
TEST_F(Sync, PackEntryOutsideThePackFailsItsAttempts) {
  q472_publish::GameOptions o;
  o.pack_under = 1000;
  const Manifest published = host.publish({{"p1", "first"}, {"p2", "second"}, {"p3", "third"}}, o);
  ASSERT_EQ(published.packs.size(), 1u);
  const std::uint64_t pack = published.packs[0].size;
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t at, size;
  };
  for (const Case c : {Case{pack + 1, 1}, Case{0, pack + 1}, Case{1, pack}, Case{0, max}, Case{5, max - 2},
                       Case{max, 2}}) {
    fs::remove_all(install.path());
    fs::create_directories(install.path());
    Manifest m = published;
    m.files[1].at = c.at;
    m.files[1].size = c.size;
    Progress p = sync(m, settings(1, 0.0, 0));
    EXPECT_EQ(p.error.value_or(""),
              "Download failed (a pack of 3 file(s) (0.0 MB): p2: the pack ends before this file). Try again.")
        << c.at << " " << c.size;
    EXPECT_FALSE(fs::exists(install / "p2"));
    for (auto& e : fs::directory_iterator(install / ".q472"))
      if (e.path().filename() != "update-under-way") ADD_FAILURE() << "left behind: " << e.path();
  }
}

// A listed path where a folder of the player's stands: never present, never replaced,
// the folder and what it holds stay, and the sync ends before any download with a
// text that names what is in the way, as a single file or in a pack.
TEST_F(Sync, EntryWhereAFolderStandsFailsAndKeepsTheFolder) {
  for (const std::uint64_t pack_under : {std::uint64_t{0}, std::uint64_t{1000}}) {
    fs::remove_all(install.path());
    write_file(install / "d" / "inside.txt", "mine");
    q472_publish::GameOptions o;
    o.pack_under = pack_under;
    Manifest m = host.publish({{"d", "a file"}, {"e", "another"}}, o);
    Progress p = sync(m, settings(1, 0.0, 0));
    EXPECT_EQ(p.error.value_or(""), "d/inside.txt: stands in the way of this build's files; move it away and try again")
        << pack_under;
    EXPECT_FALSE(p.done);
    EXPECT_EQ(host.control().total_hits(), 0u);
    EXPECT_EQ(read_file(install / "d" / "inside.txt"), "mine");
    EXPECT_FALSE(fs::exists(install / "d.part"));
    EXPECT_FALSE(fs::exists(install / ".q472" / "installed.json"));
  }
}

TEST_F(Sync, CapitalHexIsNeverPresentAndFailsItsCheck) {
  Manifest m = host.publish({{"f", "content"}}, plain());
  write_file(install / "f", "content");
  std::string upper = m.files[0].sha256.hex();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  m.files[0].sha256 = Sha256Digest(upper);
  // The host serves the blob under the capital name too, so only the check fails.
  fs::copy_file(host.site() / "blobs" / hex_digest("content"), host.site() / "blobs" / upper);
  Progress p = sync(m);
  EXPECT_EQ(p.error.value_or(""), "Download failed (f: its hash did not match). Try again.");
}

TEST_F(Sync, StopFlag) {
  Manifest m = host.publish({{"a", "1"}, {"b", "22"}, {"c", "333"}}, plain());
  Progress p = sync(m, settings(), make_flag(true));
  EXPECT_EQ(p.error.value_or(""), "stopped");
  EXPECT_EQ(host.control().total_hits(), 0u);
}

TEST_F(Sync, RemovalsAndTheInstalledState) {
  Manifest v1 = host.publish({{"keep", "k"}, {"old/gone.txt", "g"}, {"Same.txt", "s"}}, plain());
  ASSERT_TRUE(sync(v1).done);
  // v2 drops old/gone.txt and renames Same.txt to same.txt; on this file system the
  // two are different files, unless they are one file (a case-folding folder): a
  // hard link stands in for that.
  Manifest v2 = host.publish({{"keep", "k"}, {"same.txt", "s"}}, plain());
  fs::create_hard_link(install / "Same.txt", install / "same.txt");
  Progress p = sync(v2);
  ASSERT_TRUE(p.done);
  EXPECT_EQ(lines_starting(p, "removed "), (std::vector<std::string>{"removed old/gone.txt"}));
  EXPECT_FALSE(fs::exists(install / "old/gone.txt"));
  EXPECT_TRUE(fs::is_directory(install / "old"));  // folders stay
  EXPECT_TRUE(fs::exists(install / "Same.txt"));
  EXPECT_EQ(read_installed(install.path()), v2);

  // An error keeps the previous state and every file.
  Manifest v3 = host.publish({{"keep", "k2"}}, plain());
  host.control().set_fault(blob_path(v3.files[0].sha256), Fault::answer(404));
  p = sync(v3);
  ASSERT_TRUE(p.error.has_value());
  EXPECT_EQ(read_installed(install.path()), v2);
  EXPECT_TRUE(fs::exists(install / "same.txt"));
}

// Another spelling of a path that stays listed names the same file: it never
// counts as a file that left the list.
TEST_F(Sync, OtherSpellingsOfAListedPathAreNotRemoved) {
  Manifest v1 = host.publish({{"dir/x", "x"}, {"dir/y", "y"}, {"gone", "g"}}, plain());
  Manifest v2 = host.publish({{"dir/x", "x"}, {"dir/y", "y"}}, plain());
  for (Entry& e : v1.files) {
    if (e.path == "dir/x") e.path = "dir//x";
    if (e.path == "dir/y") e.path = "dir/./y";
  }
  ASSERT_TRUE(sync(v1).done);
  Progress p = sync(v2);
  ASSERT_TRUE(p.done) << p.error.value_or("");
  EXPECT_EQ(lines_starting(p, "removed "), (std::vector<std::string>{"removed gone"}));
  EXPECT_EQ(read_file(install / "dir/x"), "x");
  EXPECT_EQ(read_file(install / "dir/y"), "y");
  EXPECT_EQ(read_installed(install.path()), v2);

  // And back: the old plain spellings stay for the new odd ones.
  p = sync(v1);
  ASSERT_TRUE(p.done);
  EXPECT_TRUE(lines_starting(p, "removed ").empty());
  EXPECT_EQ(read_file(install / "dir/x"), "x");
  EXPECT_EQ(read_file(install / "dir/y"), "y");
}

// An installed state that cannot be written fails the sync with the file system's
// text, leaves no half of it, and keeps the marker: the folder holds no recorded build.
TEST_F(Sync, AnInstalledStateThatCannotBeWrittenFailsTheSyncAndLeavesNothingBehind) {
  Manifest m = host.publish({{"a", "aaa"}}, plain());
  write_file(install / ".q472" / "installed.json" / "in the way", "x");
  Progress p = sync(m);
  EXPECT_FALSE(p.done);
  EXPECT_EQ(p.error, std::optional<std::string>("Download failed (" + (install / ".q472" / "installed.json").string() +
                                                ": Is a directory). Try again."));
  EXPECT_EQ(read_file(install / "a"), "aaa");
  EXPECT_FALSE(fs::exists(install / ".q472" / "installed.json.part"));
  EXPECT_TRUE(fs::is_directory(install / ".q472" / "installed.json"));
  EXPECT_TRUE(fs::exists(install / ".q472" / "update-under-way"));

  fs::remove_all(install / ".q472" / "installed.json");
  p = sync(m);
  ASSERT_TRUE(p.done) << p.error.value_or("");
  EXPECT_FALSE(fs::exists(install / ".q472" / "update-under-way"));
}

TEST_F(Sync, BrokenProgressLeavesTheWorkGoingOn) {
  Manifest m = host.publish({{"a", "aaa"}}, plain());
  SharedProgress progress;
  progress.break_slot();
  run_sync(agent, install.path(), m, host.blobs(), "", settings(), progress, make_flag());
  EXPECT_EQ(read_file(install / "a"), "aaa");
  EXPECT_EQ(read_installed(install.path()), m);
}

// ---- fetch_blob: every bad body leaves no file and gives its bytes back.
TEST_F(Sync, BadBodiesLeaveNoFileAndNoBytes) {
  Manifest m = host.publish({{"f", std::string(200000, 'f')}}, plain());
  const Sha256Digest sha = m.files[0].sha256;
  struct Case {
    Fault fault;
    std::string text;  // empty: any text
  };
  const std::vector<Case> cases = {
      {Fault::short_body(1000), "its hash did not match"},
      {Fault::long_body("more"), ""},
      {Fault::long_body(std::string(300000, 'm')), ""},
      {Fault::corrupt(), "its hash did not match"},
      {Fault::cut(100000), ""},
      {Fault::answer(403), ""},
  };
  for (const Case& c : cases) {
    host.control().set_fault(blob_path(sha), c.fault);
    std::atomic<std::uint64_t> counter{123};
    SharedProgress progress;
    auto r = fetch_blob(agent, host.blobs(), "", sha, 200000, install / "f", counter, progress);
    ASSERT_FALSE(r.has_value());
    if (!c.text.empty()) {
      EXPECT_EQ(r.error(), c.text);
    }
    EXPECT_FALSE(fs::exists(install / "f"));
    EXPECT_EQ(counter.load(), 123u);
  }
  host.control().clear_faults();
  std::atomic<std::uint64_t> counter{0};
  SharedProgress progress;
  ASSERT_TRUE(fetch_blob(agent, host.blobs(), "", sha, 200000, install / "f", counter, progress).has_value());
  EXPECT_EQ(counter.load(), 200000u);
  EXPECT_EQ(progress.copy().bytes_done, 200000u);
}

// A digest text that is not letters and digits never reaches the host, nor names a file.
TEST_F(Sync, DigestsThatAreNoPlainNameAreRefusedBeforeAnyRequest) {
  for (const std::string sha : {"", "../../escape", "a/b", "a\\b", "x?y=1", "x#y", "a b"}) {
    std::atomic<std::uint64_t> counter{7};
    SharedProgress progress;
    auto r = fetch_blob(agent, host.blobs(), "", Sha256Digest(sha), 1, install / "f", counter, progress);
    ASSERT_FALSE(r.has_value()) << sha;
    EXPECT_EQ(r.error(), "its hash did not match");
    EXPECT_EQ(counter.load(), 7u);
    EXPECT_FALSE(fs::exists(install / "f"));
  }
  EXPECT_EQ(host.control().total_hits(), 0u);
}

TEST_F(Sync, TokenGoesAsBearerOnlyWhenGiven) {
  Manifest m = host.publish({{"f", "x"}}, plain());
  std::atomic<std::uint64_t> counter{0};
  SharedProgress progress;
  const std::string path = blob_path(m.files[0].sha256);
  ASSERT_TRUE(fetch_blob(agent, host.blobs(), "", m.files[0].sha256, 1, install / "f", counter, progress));
  EXPECT_EQ(host.control().last_headers(path).count("Authorization"), 0u);
  ASSERT_TRUE(fetch_blob(agent, host.blobs(), "sekrit", m.files[0].sha256, 1, install / "f", counter, progress));
  auto headers = host.control().last_headers(path);
  ASSERT_EQ(headers.count("Authorization"), 1u);
  EXPECT_EQ(headers.find("Authorization")->second, "Bearer sekrit");
}

}  // namespace

namespace {

// The window's sync waits on its own thread while another launcher holds the folder,
// says so, and then runs; a stop during the wait ends it with "stopped".
TEST_F(Sync, TheWindowsSyncWaitsForAnotherLauncherOnTheFolder) {
  Manifest m = host.publish({{"data/a.txt", "alpha"}}, plain());
  fs::create_directories(install.path() / ".q472");
  auto other = try_lock_file(install.path() / ".q472" / "launcher.lock");
  ASSERT_TRUE(other && other->has_value());

  auto wait_for = [](const SharedProgress& p, auto&& what) {
    for (int i = 0; i < 1000 && !what(p.copy()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return what(p.copy());
  };
  SharedProgress stopped;
  const Flag stop = make_flag();
  sync_thread(agent, install.path(), m, host.blobs(), "", settings(), stopped, stop);
  const std::string waiting = "Waiting for the other launcher working on " + install.path().string() + "…";
  EXPECT_TRUE(wait_for(stopped, [&](const Progress& p) { return p.message == waiting; }));
  stop->store(true);
  ASSERT_TRUE(wait_for(stopped, [](const Progress& p) { return p.error.has_value(); }));
  EXPECT_EQ(*stopped.copy().error, "stopped");

  SharedProgress progress;
  sync_thread(agent, install.path(), m, host.blobs(), "", settings(), progress, make_flag());
  EXPECT_TRUE(wait_for(progress, [&](const Progress& p) { return p.message == waiting; }));
  EXPECT_FALSE(fs::exists(install.path() / "data/a.txt"));
  other->reset();
  ASSERT_TRUE(wait_for(progress, [](const Progress& p) { return p.done || p.error; }));
  EXPECT_TRUE(progress.copy().done) << progress.copy().error.value_or("");
  EXPECT_EQ(read_file(install.path() / "data/a.txt"), "alpha");
}

// A folder where the lock file goes gives no lock at all: the window's sync stops with
// a text that names the file instead of running unlocked.
TEST_F(Sync, TheWindowsSyncStopsWhereNoLockCanBeHad) {
  Manifest m = host.publish({{"data/a.txt", "alpha"}}, plain());
  const fs::path lock_file = install.path() / ".q472" / "launcher.lock";
  fs::create_directories(lock_file);
  SharedProgress progress;
  sync_thread(agent, install.path(), m, host.blobs(), "", settings(), progress, make_flag());
  for (int i = 0; i < 1000 && !progress.copy().error && !progress.copy().done; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(progress.copy().error, std::optional<std::string>("cannot lock " + install.path().string() +
                                                              ": its lock file " + lock_file.string() +
                                                              " cannot be used (Is a directory); move it away and "
                                                              "try again"));
  EXPECT_FALSE(fs::exists(install.path() / "data/a.txt"));
}

// A throw from inside a job ends its worker; its text, with the label of the job it
// held, reaches the error slot, so the sync fails with it instead of going on without
// the job's files (and only noticing them missing at its last check).
TEST(DownloadWorker, AThrowFromInsideAJobReachesTheErrorSlotWithTheJobsLabel) {
  TempDir install;
  Entry held, waiting;
  held.path = "data/held.bin";
  waiting.path = "data/waiting.bin";
  held.size = waiting.size = 3;
  held.sha256 = waiting.sha256 = Sha256Digest(std::string(64, 'a'));
  struct Case {
    const char* what;
    std::function<void()> fault;
    std::string error;
    int attempts;
  };
  const std::vector<Case> cases = {
      {"an exception of no standard type", [] { throw 42; }, "data/held.bin: an internal error", 1},
      {"a standard exception", [] { throw std::runtime_error("disk on fire"); }, "data/held.bin: disk on fire", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JobStack jobs(std::vector<Job>{Job::file(waiting), Job::file(held)});  // taken from the end
    ErrorSlot error;
    SharedProgress progress;
    int attempts = 0;
    download_worker(HttpAgent(), install.path(), install / ".q472/tmp", "https://127.0.0.1:9/blobs", "", progress,
                    make_flag(false), jobs, std::make_shared<std::atomic<std::uint64_t>>(0), error, PlacedStamps{},
                    [&](const Job&) -> tl::expected<void, std::string> {
                      ++attempts;
                      c.fault();
                      return {};
                    });
    EXPECT_EQ(error.copy(), std::optional<std::string>(c.error));
    EXPECT_EQ(attempts, c.attempts);
    EXPECT_EQ(progress.copy().lines, (std::vector<std::string>{"FAILED " + c.error}));
    EXPECT_EQ(jobs.copy().size(), 1u);  // the worker stopped before the next job
  }
}

}  // namespace
