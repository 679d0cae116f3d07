// Packs placed while they stream, and the check spread over several threads.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/file_facts.h"
#include "support/site_host.h"
#include "support/test_support.h"
#include "sync/file_check.h"
#include "sync/sync.h"

using namespace q472;

namespace {
using namespace testing_support;
using q472_host::Fault;
namespace fs = std::filesystem;

DownloadSettings settings(std::uint64_t parallel, double share = 0.0, std::uint64_t n = 0) {
  DownloadSettings s;
  s.parallel = parallel;
  s.fetch_share = share;
  s.fetch_n = n;
  return s;
}

class StreamedSync : public ::testing::Test {
 protected:
  Progress sync(const fs::path& dir, const Manifest& m, DownloadSettings s) {
    SharedProgress progress;
    run_sync(agent, dir, m, host.blobs(), "", s, progress, make_flag());
    return progress.copy();
  }
  static std::vector<std::string> sorted_lines(const Progress& p, std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& l : p.lines)
      if (l.starts_with(prefix)) out.push_back(l);
    std::sort(out.begin(), out.end());
    return out;
  }
  static void expect_no_temporary_files(const fs::path& dir) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir / ".q472", ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->path().filename() != "installed.json" && it->path().filename() != "update-under-way")
        ADD_FAILURE() << "left behind: " << it->path();
  }

  SiteHost host;
  HttpAgent agent{8};
  TempDir install;
};

// A pack body that does not match the pack's own hash places none of its entries,
// even those whose bytes arrived whole before the damage, and leaves no temporary file.
TEST_F(StreamedSync, APackThatFailsItsHashPlacesNothing) {
  q472_publish::GameOptions o;
  o.pack_under = 100000;
  Manifest m = host.publish({{"a/p1", std::string(70000, '1')}, {"a/p2", std::string(70000, '2')},
                             {"b/p3", std::string(70000, '3')}},
                            o);
  ASSERT_EQ(m.packs.size(), 1u);
  const std::string pack = "/blobs/" + m.packs[0].sha256.hex();
  const std::uint64_t size = m.packs[0].size;
  // The first entry lies whole in what arrives before each fault.
  for (const Fault& f : {Fault::corrupt(), Fault::cut(150000), Fault::short_body(150000), Fault::long_body("x")}) {
    fs::remove_all(install.path());
    fs::create_directories(install.path());
    host.control().clear_faults();
    host.control().set_fault(pack, f);
    const Progress p = sync(install.path(), m, settings(2));
    ASSERT_TRUE(p.error.has_value()) << static_cast<int>(f.kind);
    for (const char* path : {"a/p1", "a/p2", "b/p3"})
      EXPECT_FALSE(fs::exists(install / path)) << path << " after fault " << static_cast<int>(f.kind);
    expect_no_temporary_files(install.path());
  }
  // Without the fault the same pack places every entry.
  host.control().clear_faults();
  const Progress p = sync(install.path(), m, settings(2));
  ASSERT_TRUE(p.done) << p.error.value_or("");
  EXPECT_EQ(p.bytes_done, size);
  EXPECT_EQ(read_file(install / "b/p3"), std::string(70000, '3'));
  expect_no_temporary_files(install.path());
}

// Entries are cut from the stream wherever they lie: out of list order, two entries
// on the same bytes, and an empty entry at the very end of the pack.
TEST_F(StreamedSync, EntriesAnywhereInThePackArePlaced) {
  q472_publish::GameOptions o;
  o.pack_under = 200000;
  const Manifest published = host.publish(
      {{"p1", std::string(90000, 'a')}, {"p2", std::string(50000, 'b')}, {"p3", "third"}, {"p4", "fourth"}}, o);
  ASSERT_EQ(published.packs.size(), 1u);
  Manifest m = published;
  std::reverse(m.files.begin(), m.files.end());  // list order against pack order
  // p4 names the bytes of p1, and p3 is an empty file at the pack's end.
  auto entry = [&](const std::string& path) -> Entry& {
    return *std::find_if(m.files.begin(), m.files.end(), [&](const Entry& e) { return e.path == path; });
  };
  const Entry p1 = entry("p1");
  entry("p4").at = p1.at;
  entry("p4").size = p1.size;
  entry("p4").sha256 = p1.sha256;
  entry("p3").at = m.packs[0].size;
  entry("p3").size = 0;
  entry("p3").sha256 = Sha256Digest(hex_digest(""));
  // A damaged p2 of the right length is replaced in its place.
  write_file(install / "p2", std::string(50000, 'x'));
  const Progress p = sync(install.path(), m, settings(1));
  ASSERT_TRUE(p.done) << p.error.value_or("");
  EXPECT_EQ(read_file(install / "p1"), std::string(90000, 'a'));
  EXPECT_EQ(read_file(install / "p2"), std::string(50000, 'b'));
  EXPECT_EQ(read_file(install / "p4"), std::string(90000, 'a'));
  EXPECT_TRUE(fs::exists(install / "p3"));
  EXPECT_EQ(fs::file_size(install / "p3"), 0u);
  EXPECT_EQ(host.control().total_hits(), 1u);  // the pack alone
  expect_no_temporary_files(install.path());
}

// The check on many threads plans what the check on one thread plans.
TEST_F(StreamedSync, TheCheckOnSeveralThreadsFindsTheSamePlan) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 300; ++i)
    files["d" + std::to_string(i % 7) + "/f" + std::to_string(i)] = std::string(100 + i, static_cast<char>('a' + i % 26));
  q472_publish::GameOptions o;
  o.pack_under = 0;
  const Manifest m = host.publish(files, o);
  TempDir other;
  for (const fs::path& dir : {install.path(), other.path()}) {
    int i = 0;
    for (const auto& [path, bytes] : files) {
      std::string b = bytes;
      if (i % 5 == 1) b[b.size() / 2] ^= 1;   // same length, other bytes
      if (i % 5 == 2) b.pop_back();           // other length
      if (i % 5 != 3) write_file(dir / path, b);  // every fifth is missing
      ++i;
    }
  }
  const Progress one = sync(install.path(), m, settings(1));
  const Progress many = sync(other.path(), m, settings(8));
  ASSERT_TRUE(one.done) << one.error.value_or("");
  ASSERT_TRUE(many.done) << many.error.value_or("");
  EXPECT_EQ(one.lines.front(), "180 of 300 file(s) to fetch (0.0 MB, 180 request(s): 0 pack(s))");
  EXPECT_EQ(many.lines.front(), one.lines.front());
  EXPECT_EQ(sorted_lines(many, "got "), sorted_lines(one, "got "));
  for (const auto& [path, bytes] : files) EXPECT_EQ(read_file(other / path), bytes) << path;
}

}  // namespace

// Small entries are gathered whole before they are written and large ones stream to
// their file; both land whole, beside each other and across chunk boundaries.
TEST_F(StreamedSync, GatheredAndStreamedEntriesLandWhole) {
  q472_publish::GameOptions o;
  o.pack_under = 2000000;
  std::string big(700000, '\0'), small_a(70000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
  for (std::size_t i = 0; i < small_a.size(); ++i) small_a[i] = static_cast<char>('0' + i % 7);
  const Manifest m = host.publish({{"d/small-a", small_a}, {"d/big", big}, {"small-b", "b"}, {"e/big2", big + "2"}}, o);
  ASSERT_EQ(m.packs.size(), 1u);
  const Progress p = sync(install.path(), m, settings(2));
  ASSERT_TRUE(p.done) << p.error.value_or("");
  EXPECT_EQ(read_file(install / "d/small-a"), small_a);
  EXPECT_EQ(read_file(install / "d/big"), big);
  EXPECT_EQ(read_file(install / "small-b"), "b");
  EXPECT_EQ(read_file(install / "e/big2"), big + "2");
  expect_no_temporary_files(install.path());
}

// The last check finds a file by its number in its folder's listing: one left as it
// was passes without a look of its own, one replaced or removed since does not, and a
// file known by no number is looked at (and hashed) as before.
TEST_F(StreamedSync, TheLastCheckFindsReplacedAndRemovedFiles) {
  const TempDir& dir = install;
  std::vector<Entry> files;
  for (const auto& [path, body] : std::vector<std::pair<std::string, std::string>>{
           {"top", "t"}, {"d/kept", "k"}, {"d/replaced", "r"}, {"e/removed", "x"}, {"e/unknown", "u"}}) {
    write_file(dir / path, body);
    Entry e;
    e.path = path;
    e.size = body.size();
    e.sha256 = Sha256Digest(hex_digest(body));
    files.push_back(e);
  }
  FileStamps stamps;
  stamps.reset(files.size());
  for (std::size_t i = 0; i + 1 < files.size(); ++i) {
    const auto facts = file_facts(dir / files[i].path);
    ASSERT_TRUE(facts && facts->id);
    stamps.set(i, facts->stamp, facts->id);
  }
  EXPECT_EQ(first_not_in_place(dir.path(), files, stamps, 4), std::nullopt);

  // Replaced by a new file of the same length under the same name, as a later download
  // of another spelling would, within the same tick of the file system's clock: only
  // its number tells, and then its bytes.
  write_file(dir / "d/replaced.new", "R");
  fs::rename(dir / "d/replaced.new", dir / "d/replaced");
  fs::last_write_time(dir / "d/replaced", *stamps[2]);
  EXPECT_EQ(first_not_in_place(dir.path(), files, stamps, 4), std::optional<std::size_t>(2));

  fs::remove(dir / "d/replaced");
  write_file(dir / "d/replaced", "r");
  fs::remove(dir / "e/removed");
  EXPECT_EQ(first_not_in_place(dir.path(), files, stamps, 1), std::optional<std::size_t>(3));
  write_file(dir / "e/unknown", "U");
  write_file(dir / "e/removed", "x");
  EXPECT_EQ(first_not_in_place(dir.path(), files, stamps, 2), std::optional<std::size_t>(4));
}
