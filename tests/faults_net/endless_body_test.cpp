// A product archive that never ends, or that unpacks to more than it says: the
// install stops at the list's size, and unpacking stops at what the archive gives
// each entry and at the free space of the disk.
#include <gtest/gtest.h>
#include <zip.h>

#include <sys/mount.h>

#include <cstring>

#include "core/hash.h"
#include "misbehaving_host.h"
#include "products/product_folder.h"

using namespace q472;

namespace faults_net {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

const std::string kDamaged = "The download is damaged (its hash does not match): try again.";

// A deflated zip of the entries, as bytes.
std::string zip_bytes(const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& entries) {
  const fs::path path = dir / "made.zip";
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(za, nullptr);
  for (const auto& [name, content] : entries) {
    zip_source_t* src = zip_source_buffer(za, content.data(), content.size(), 0);
    const auto index = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_RAW);
    EXPECT_GE(index, 0);
    zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
  }
  EXPECT_EQ(zip_close(za), 0);
  return read_file(path);
}

// Writes `size` over the uncompressed size of every entry, in its local header and
// in the central directory; the data and its checksum stay as they are.
void declare_size(std::string& zip, std::uint32_t size) {
  auto put = [&](std::size_t at) { std::memcpy(zip.data() + at, &size, 4); };
  for (std::size_t at = zip.find("PK\x03\x04"); at != std::string::npos; at = zip.find("PK\x03\x04", at + 4)) put(at + 22);
  for (std::size_t at = zip.find("PK\x01\x02"); at != std::string::npos; at = zip.find("PK\x01\x02", at + 4)) put(at + 24);
}

Product product_for(const std::string& url, const std::string& bytes) {
  Product p;
  p.id = "p";
  p.version = "1";
  p.url = url;
  p.hash = hex_digest(bytes);
  p.size = bytes.size();
  return p;
}

class Archive : public ::testing::Test {
 protected:
  void SetUp() override { host_.start(); }

  tl::expected<void, std::string> install(const Product& p, const fs::path& root) {
    return install_zip(HttpAgent(2), p, root / "products" / "p", "", host_.authority(), progress_, make_flag());
  }

  MisbehavingHost host_;
  testing_support::TempDir dir_;
  SharedProgress progress_;
};

TEST_F(Archive, AnEndlessBodyStopsPastTheListsSizeAndLeavesNoPartFile) {
  Product p;
  p.id = "p";
  p.url = host_.base() + "/endless";
  p.hash = std::string(64, 'a');
  p.size = 300000;
  auto r = install(p, dir_.path());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), kDamaged);
  EXPECT_FALSE(fs::exists(dir_ / "products/p.zip.part"));
  EXPECT_FALSE(fs::exists(dir_ / "products/p"));
  EXPECT_LE(progress_.copy().bytes_done, p.size);
}

TEST_F(Archive, AnEntryThatUnpacksToMoreThanItDeclaresIsStopped) {
  std::string zip = zip_bytes(dir_.path(), {{"ok.txt", "fine"}, {"big.bin", std::string(4 << 20, '\0')}});
  declare_size(zip, 1000);
  const Product p = product_for(host_.serve("lying.zip", zip), zip);
  write_file(dir_ / "products/p/save.txt", "the player's");
  auto r = install(p, dir_.path());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "big.bin: it unpacks to more than the 1000 byte(s) the archive gives it (damaged)");
  // Nothing past the declared size reached the disk, and the old folder is untouched.
  const fs::path written = dir_ / "products/p.new/big.bin";
  if (fs::exists(written)) {
    EXPECT_LE(fs::file_size(written), 1000u);
  }
  EXPECT_EQ(read_file(dir_ / "products/p/save.txt"), "the player's");
}

// The free-space check needs a small disk of its own: a tmpfs, which only a process
// allowed to mount can make.
TEST_F(Archive, AnArchiveThatDoesNotFitIsNotUnpacked) {
  const fs::path disk = dir_ / "disk";
  fs::create_directories(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=2m") != 0) {
    GTEST_SKIP() << "a 2 MB tmpfs could not be mounted here (" << std::strerror(errno) << ")";
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};

  const std::string zip = zip_bytes(dir_.path(), {{"a.bin", std::string(3 << 20, '\0')},
                                                  {"b.bin", std::string(3 << 20, '\0')}});
  ASSERT_LT(zip.size(), 100000u);
  auto r = install(product_for(host_.serve("big.zip", zip), zip), disk);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().rfind("The zip: it unpacks to 6.3 MB, but only ", 0), 0u) << r.error();
  EXPECT_NE(r.error().find(" MB are free"), std::string::npos) << r.error();
  EXPECT_FALSE(fs::exists(disk / "products/p.new"));
  EXPECT_FALSE(fs::exists(disk / "products/p"));

  // What fits is unpacked on the same disk.
  const std::string small = zip_bytes(dir_.path(), {{"a.bin", std::string(1 << 20, '\0')}});
  auto ok = install(product_for(host_.serve("small.zip", small), small), disk);
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(fs::file_size(disk / "products/p/a.bin"), 1u << 20);
}

}  // namespace
}  // namespace faults_net
