// A product job on a disk that fills up: a small tmpfs mounted for the test holds the
// install root. Every failure says the disk is full and leaves no part file behind.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "library_host_fixture.h"
#include "products/product_folder.h"
#include "products/product_job.h"

using namespace q472;

namespace library_test {
namespace {

using testing_support::read_file;
using testing_support::write_file;

class FullDisk : public LibraryHost {
 protected:
  void SetUp() override {
    LibraryHost::SetUp();
    fs::create_directories(root());
    if (::mount("q472-full", root().c_str(), "tmpfs", 0, "size=1m") != 0) {
      GTEST_SKIP() << "a tmpfs cannot be mounted here (" << std::strerror(errno) << "): needs root";
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2(root().c_str(), MNT_DETACH);
    LibraryHost::TearDown();
  }

  // Bytes that no archive shrinks.
  static std::string noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(rng());
    return out;
  }

  Progress job(const Product& p) {
    SharedProgress progress;
    install_or_update(client(), p, folder(p.id), "", settings(), progress, make_flag());
    return progress.copy();
  }

  // Every file below the products folder whose name ends in ".part".
  std::vector<fs::path> parts() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root(), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->path().extension() == ".part") out.push_back(it->path());
    return out;
  }

  bool mounted_ = false;
};

TEST_F(FullDisk, NoRoadLeavesAPartFileOnAFullDisk) {
  struct Case {
    const char* what;
    std::string content;  // of the product's one big file
    const char* says;
  };
  const Case cases[] = {
      {"an archive larger than the disk", noise(2'000'000, 1), "No space left on device"},
      {"an archive that unpacks larger than the disk", std::string(3'000'000, 'z'), "only"},
  };
  for (const Case& c : cases) {
    testing_support::TempDir src;
    write_file(src / "big.bin", c.content);
    const Product p = publish(src.path(), spec("big", "1", false));
    const Progress done = job(p);
    ASSERT_TRUE(done.error) << c.what;
    EXPECT_NE(done.error->find(c.says), std::string::npos) << c.what << ": " << *done.error;
    EXPECT_TRUE(parts().empty()) << c.what << ": " << parts().front();
    EXPECT_FALSE(fs::exists(root() / "products/big.new")) << c.what;
    EXPECT_FALSE(fs::exists(folder("big"))) << c.what;
  }

  // The blob road: a small version installs, the next one's new file does not fit.
  testing_support::TempDir v1, v2;
  write_file(v1 / "small.bin", "one");
  const Product p1 = publish(v1.path(), spec("blob", "1"));
  ASSERT_TRUE(job(p1).done);
  write_file(v2 / "small.bin", "two");
  write_file(v2 / "big.bin", noise(2'000'000, 2));
  const Progress done = job(publish(v2.path(), spec("blob", "2")));
  ASSERT_TRUE(done.error);
  EXPECT_EQ(done.error->rfind("A download failed (", 0), 0u) << *done.error;
  EXPECT_NE(done.error->find("No space left on device"), std::string::npos) << *done.error;
  EXPECT_TRUE(parts().empty()) << parts().front();
  EXPECT_EQ(read_file(folder("blob") / "small.bin"), "one");
  EXPECT_EQ(installed_version(folder("blob")), "1");
}

}  // namespace
}  // namespace library_test
