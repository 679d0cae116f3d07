// The archive unpacker on real zip files: entries spread over several threads land
// whole and in place, a damaged entry anywhere leaves no staging folder behind,
// names that would leave the folder stay refused, and the stop flag is heard.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstring>
#include <random>

#include "core/hash.h"
#include "products/archive_stream.h"
#include "products/archive_unpack.h"
#include "support/test_support.h"

using namespace q472;

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

struct Item {
  std::string name;
  std::string content;
  bool store = false;
};

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string s(n + 8, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    const auto v = rng();
    std::memcpy(s.data() + i, &v, 8);
  }
  s.resize(n);
  return s;
}

std::string text_bytes(std::size_t n, unsigned seed) {
  static const char* words[] = {"tile ", "sprite ", "door\n", "key ", "level ", "0.5 "};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += words[rng() % 6];
  s.resize(n);
  return s;
}

// The zip's bytes; a name ending in "/" is a folder entry.
std::string zip_bytes(const fs::path& dir, const std::vector<Item>& items) {
  const fs::path path = dir / "made.zip";
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(za, nullptr);
  for (const auto& item : items) {
    if (!item.name.empty() && item.name.back() == '/') {
      zip_dir_add(za, item.name.c_str(), ZIP_FL_ENC_RAW);
      continue;
    }
    zip_source_t* src = zip_source_buffer(za, item.content.data(), item.content.size(), 0);
    const zip_int64_t index = zip_file_add(za, item.name.c_str(), src, ZIP_FL_ENC_RAW);
    EXPECT_GE(index, 0) << item.name << ": " << zip_strerror(za);
    zip_set_file_compression(za, static_cast<zip_uint64_t>(index), item.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 1);
  }
  EXPECT_EQ(zip_close(za), 0);
  return read_file(path);
}

// Where the data of the n-th entry with this name starts in the zip's bytes.
std::size_t data_at(const std::string& zip, const std::string& name, int nth = 0) {
  std::size_t at = 0;
  for (;; at += 4) {
    at = zip.find("PK\x03\x04", at);
    if (at == std::string::npos) return at;
    std::uint16_t name_len = 0, extra_len = 0;
    std::memcpy(&name_len, zip.data() + at + 26, 2);
    std::memcpy(&extra_len, zip.data() + at + 28, 2);
    if (zip.compare(at + 30, name_len, name) == 0 && name_len == name.size() && nth-- == 0) {
      return at + 30 + name_len + extra_len;
    }
  }
}

// Twelve entries of about 1.5 MiB each and a few small ones: more than one thread's
// share, so that four threads really split them.
std::vector<Item> many_entries() {
  std::vector<Item> items;
  for (unsigned i = 0; i < 6; ++i) {
    items.push_back({"big/r" + std::to_string(i) + ".bin", random_bytes((3 << 19) + i, i), true});
    items.push_back({"big/t" + std::to_string(i) + ".txt", text_bytes((3 << 19) + i, i), false});
    for (unsigned j = 0; j < 5; ++j) {
      items.push_back({"small/" + std::to_string(i) + "/" + std::to_string(j), text_bytes(100 + 37 * j, i + j)});
    }
  }
  items.push_back({"empty/", ""});
  items.push_back({"nothing.txt", ""});
  return items;
}

class Unpack : public ::testing::Test {
 protected:
  fs::path archive(const std::string& bytes) {
    write_file(t_ / "a.zip", bytes);
    return t_ / "a.zip";
  }
  fs::path staging() const { return t_ / "products/p.new"; }

  TempDir t_;
};

TEST_F(Unpack, EntriesSharedAmongThreadsLandWhole) {
  const auto items = many_entries();
  const fs::path zip = archive(zip_bytes(t_.path(), items));
  for (unsigned threads : {1u, 4u, 0u}) {
    fs::remove_all(staging());
    auto r = unpack_archive(zip, staging(), std::nullopt, nullptr, threads);
    ASSERT_TRUE(r) << r.error().text;
    for (const auto& item : items) {
      if (item.name.back() == '/') {
        EXPECT_TRUE(fs::is_directory(staging() / item.name)) << item.name;
      } else {
        EXPECT_TRUE(read_file(staging() / item.name) == item.content) << item.name << " with " << threads;
      }
    }
  }
}

TEST_F(Unpack, NamesThatLeaveTheFolderAreSkippedAndTheLastOfANameWins) {
  const std::string zip = zip_bytes(t_.path(), {{"../evil.txt", "evil"},
                                                {"x/../../evil2.txt", "evil"},
                                                {"..\\evil3.txt", "evil"},
                                                {"C:\\evil4.txt", "drive dropped"},
                                                {"/abs.txt", "abs"},
                                                {"a/../b.txt", "first"},
                                                {"./c/./d.txt", "d"},
                                                {"b.txt", "second"}});
  auto r = unpack_archive(archive(zip), staging(), std::nullopt, nullptr, 4);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(read_file(staging() / "b.txt"), "second");
  EXPECT_EQ(read_file(staging() / "abs.txt"), "abs");
  EXPECT_EQ(read_file(staging() / "evil4.txt"), "drive dropped");
  EXPECT_EQ(read_file(staging() / "c/d.txt"), "d");
  for (const char* name : {"evil.txt", "evil2.txt", "evil3.txt"}) {
    EXPECT_FALSE(fs::exists(t_ / name)) << name;
    EXPECT_FALSE(fs::exists(t_ / "products" / name)) << name;
  }

  const std::pair<const char*, std::optional<std::string>> names[] = {
      {"a/b", "a/b"},        {"a\\b", "a/b"},       {"/a//b/", "a/b"},  {"C:/x", "x"},   {"./.", ""},
      {"a/../../b", std::nullopt}, {"..", std::nullopt}, {"a/./../b", "b"}, {"d:..", std::nullopt},
  };
  for (const auto& [name, want] : names) EXPECT_EQ(safe_entry_name(name), want) << name;
  EXPECT_EQ(safe_entry_name(std::string_view("a\0b", 3)), std::nullopt);
}

// Each case damages one entry in the middle of the archive; every other entry is
// fine, and threads are busy with them while the damaged one is read.
TEST_F(Unpack, ADamagedEntryAnywhereLeavesNothingBehind) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    std::string error_start;
  };
  const Case cases[] = {
      {"a stored entry's byte flipped (its checksum)",
       [](std::string& z) { z[data_at(z, "big/r3.bin") + 1000] ^= 0x55; }, "big/r3.bin: "},
      {"a deflated entry's stream broken",
       [](std::string& z) {
         const std::size_t at = data_at(z, "big/t2.txt");
         for (std::size_t i = 0; i < 64; ++i) z[at + 5000 + i] = static_cast<char>(0xff);
       },
       "big/t2.txt: "},
      {"an entry longer than it says",
       [](std::string& z) {
         // The uncompressed size in the central directory, which the reader trusts.
         for (std::size_t at = z.find("PK\x01\x02"); at != std::string::npos; at = z.find("PK\x01\x02", at + 4)) {
           if (z.compare(at + 46, 10, "big/t4.txt") == 0) {
             const std::uint32_t size = 1000;
             std::memcpy(z.data() + at + 24, &size, 4);
           }
         }
       },
       "big/t4.txt: it unpacks to more than the 1000 byte(s) the archive gives it (damaged)"},
  };
  const std::string whole = zip_bytes(t_.path(), many_entries());
  for (const auto& c : cases) {
    std::string zip = whole;
    c.damage(zip);
    auto r = unpack_archive(archive(zip), staging(), std::nullopt, nullptr, 4);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text.rfind(c.error_start, 0), 0u) << c.what << ": " << r.error().text;
    EXPECT_FALSE(fs::exists(staging())) << c.what;
  }

  // The earlier of two entries with one name is never written, but it is still read
  // and checked.
  std::vector<Item> twice = {{"same.bin", random_bytes(50000, 1), true}, {"./same.bin", "the last", false}};
  std::string zip = zip_bytes(t_.path(), twice);
  zip[data_at(zip, "same.bin") + 10] ^= 1;
  auto r = unpack_archive(archive(zip), staging(), std::nullopt, nullptr, 2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text.rfind("same.bin: ", 0), 0u) << r.error().text;
  EXPECT_FALSE(fs::exists(staging()));
}

// The hash is taken beside the unpack; a mismatch wins over every other outcome, so
// a damaged download is never reported as a damaged archive.
TEST_F(Unpack, AnotherHashFailsAsDamagedAndLeavesNothing) {
  const std::string zip = zip_bytes(t_.path(), many_entries());
  const fs::path path = archive(zip);
  auto r = unpack_archive(path, staging(), hex_digest(zip), nullptr, 4);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(fs::exists(staging() / "big/r0.bin"));
  fs::remove_all(staging());

  const std::string other = hex_digest("another archive");
  for (const std::string& bytes : {zip, zip.substr(0, zip.size() / 2), std::string("not a zip")}) {
    r = unpack_archive(archive(bytes), staging(), other, nullptr, 4);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, UnpackFailure::Damaged) << r.error().text;
    EXPECT_FALSE(fs::exists(staging()));
  }
}

TEST_F(Unpack, NotAZipAndAStopLeaveNothing) {
  auto r = unpack_archive(archive("not a zip at all, just words"), staging(), std::nullopt, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text.rfind("The zip: ", 0), 0u) << r.error().text;
  EXPECT_FALSE(fs::exists(staging()));

  r = unpack_archive(t_ / "missing.zip", staging(), std::nullopt, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text.rfind((t_ / "missing.zip").string() + ": ", 0), 0u) << r.error().text;

  const fs::path zip = archive(zip_bytes(t_.path(), many_entries()));
  std::atomic<bool> stop{true};
  r = unpack_archive(zip, staging(), std::nullopt, &stop, 4);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, UnpackFailure::Stopped);
  EXPECT_FALSE(fs::exists(staging()));
}

}  // namespace

// ---- the early pass while the archive downloads

namespace {

// Writes the zip into the file piece by piece, as a download does, telling the
// follower after each piece; gives what the follower made of it.
// `hand_over_at`: where in the download the follower is told to take no more entries.
StreamedArchive follow(const fs::path& part, const fs::path& staging, const std::string& zip, bool complete = true,
                       std::optional<std::size_t> hand_over_at = std::nullopt) {
  ArchiveFollower follower(part, staging, nullptr);
  std::FILE* f = std::fopen(part.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  const std::size_t end = complete ? zip.size() : zip.size() / 2;
  for (std::size_t at = 0; at < end; at += 32768) {
    const std::size_t n = std::min<std::size_t>(32768, end - at);
    EXPECT_EQ(std::fwrite(zip.data() + at, 1, n, f), n);
    std::fflush(f);
    follower.grown(at + n);
    if (hand_over_at && at + n >= *hand_over_at) follower.hand_over();
  }
  std::fclose(f);
  follower.finish(complete);
  return follower.result();
}

TEST_F(Unpack, TheEarlyPassUnpacksWhileItArrivesAndTheRestIsNotDoneTwice) {
  const auto items = many_entries();
  const std::string zip = zip_bytes(t_.path(), items);
  const fs::path part = t_ / "p.zip.part";
  StreamedArchive early = follow(part, staging(), zip);
  EXPECT_FALSE(early.spoiled);
  EXPECT_EQ(early.sha256, hex_digest(zip));
  ASSERT_EQ(early.entries.size(), items.size());
  for (const auto& item : items) {
    if (item.name.back() == '/') continue;
    EXPECT_EQ(read_file(staging() / item.name), item.content) << item.name;
  }
  // A file the early pass wrote is not written again: a change to it stays.
  write_file(staging() / "big/r0.bin", "marked");
  auto r = unpack_archive(part, staging(), std::nullopt, nullptr, 4, &early.entries);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(read_file(staging() / "big/r0.bin"), "marked");
  EXPECT_EQ(r->size(), items.size() - 1);  // every file, not the folder entry

  // A download cut short: no digest, and only whole entries count.
  fs::remove_all(staging());
  early = follow(part, staging(), zip, false);
  EXPECT_FALSE(early.sha256);
  EXPECT_LT(early.entries.size(), items.size());
  for (std::size_t i = 0; i < early.entries.size(); ++i) EXPECT_EQ(early.entries[i].raw_name, items[i].name);
}

// A follower handed over midway keeps whole entries in the archive's order and still
// hashes the whole file; the unpack after it does the rest.
TEST_F(Unpack, AFollowerHandedOverLeavesWholeEntriesAndTheUnpackTheRest) {
  const auto items = many_entries();
  const std::string zip = zip_bytes(t_.path(), items);
  const fs::path part = t_ / "p.zip.part";
  StreamedArchive early = follow(part, staging(), zip, true, zip.size() / 3);
  EXPECT_FALSE(early.spoiled);
  EXPECT_EQ(early.sha256, hex_digest(zip));
  ASSERT_LT(early.entries.size(), items.size());
  for (std::size_t i = 0; i < early.entries.size(); ++i) EXPECT_EQ(early.entries[i].raw_name, items[i].name);
  auto r = unpack_archive(part, staging(), std::nullopt, nullptr, 4, &early.entries);
  ASSERT_TRUE(r) << r.error().text;
  for (const auto& item : items) {
    if (item.name.back() == '/') continue;
    EXPECT_EQ(read_file(staging() / item.name), item.content) << item.name;
  }
}

// Local headers that tell another story than the directory: the directory is believed
// and everything is unpacked from it again.
TEST_F(Unpack, HeadersThatDisagreeWithTheDirectoryAreUnpackedAgain) {
  std::string zip = zip_bytes(t_.path(), {{"a.txt", "first", true}, {"b.txt", "second", true}});
  // The local name of the first entry changes; its directory record does not.
  const std::size_t local = zip.find("PK\x03\x04");
  ASSERT_EQ(zip.compare(local + 30, 5, "a.txt"), 0);
  zip[local + 30] = 'x';
  const fs::path part = t_ / "p.zip.part";
  StreamedArchive early = follow(part, staging(), zip);
  ASSERT_EQ(early.entries.size(), 2u);
  EXPECT_EQ(read_file(staging() / "x.txt"), "first");
  auto r = unpack_archive(part, staging(), std::nullopt, nullptr, 2, &early.entries);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(read_file(staging() / "a.txt"), "first");
  EXPECT_EQ(read_file(staging() / "b.txt"), "second");
  EXPECT_FALSE(fs::exists(staging() / "x.txt"));
}

// Bytes that do not match their header spoil the early pass; the unpack from the
// directory then gives the damaged entry's own text.
TEST_F(Unpack, ADamagedEntrySpoilsTheEarlyPass) {
  std::string zip = zip_bytes(t_.path(), {{"ok.txt", "fine", true}, {"bad.txt", text_bytes(5000, 3), false}});
  zip[data_at(zip, "bad.txt") + 10] ^= 0x55;
  StreamedArchive early = follow(t_ / "p.zip.part", staging(), zip);
  EXPECT_TRUE(early.spoiled);
  EXPECT_EQ(early.entries.size(), 1u);
}

}  // namespace
