// The hashing and naming helpers that the sync and the library share.
#include <gtest/gtest.h>

#include "core/hash.h"
#include "platform/file_hash.h"
#include "support/test_support.h"
#include "sync/download.h"
#include "sync/signed_manifest.h"

using namespace q472;

namespace {
using namespace testing_support;
namespace fs = std::filesystem;

TEST(Hashing, FilesAndBytes) {
  TempDir dir;
  EXPECT_FALSE(sha256_file(dir / "missing").has_value());
  write_file(dir / "empty", "");
  EXPECT_EQ(sha256_file(dir / "empty").value(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  write_file(dir / "abc", "abc");
  EXPECT_EQ(sha256_file(dir / "abc").value(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A file larger than one read gives the digest of all its bytes.
  std::string big(3 * 1024 * 1024 + 7, 'q');
  write_file(dir / "big", big);
  EXPECT_EQ(sha256_file(dir / "big").value(), hex_digest(big));
}

TEST(Hashing, PartPathsAndHexDecode) {
  EXPECT_EQ(part_path("game/data.pak"), fs::path("game/data.pak.part"));
  EXPECT_EQ(part_path("readme"), fs::path("readme.part"));
  EXPECT_EQ(hex_decode("0aFF"), (std::vector<std::uint8_t>{10, 255}));
  EXPECT_FALSE(hex_decode("0aF").has_value());
  EXPECT_FALSE(hex_decode("0g").has_value());
  EXPECT_EQ(hex_decode("")->size(), 0u);
}

}  // namespace
