/*
 * Runs the publishing tool against a temporary site folder and reads its output back with the
 * launcher's own parser and check_url. The first test drives the command-line entry point with
 * --demo and checks every archive and blob against the hashes and sizes its list gives. The second
 * calls publish_product directly with ids the launcher's parser drops, expecting a refusal before
 * any list is written.
 */
#include <gtest/gtest.h>

#include "platform/file_hash.h"
#include "products/product_list.h"
#include "q472-publish/product.h"
#include "records/records.h"
#include "support/test_support.h"

using namespace q472;

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;

namespace {

TEST(PublishProduct, DemoProductsMakeAReadableListWithArchivesListsAndBlobs) {
  TempDir t;
  std::string site = "--site=" + t.path().string();
  // publish_product_main takes a mutable argv like main; the literals are only cast, and site
  // keeps its buffer alive for the call.
  std::vector<char*> argv{const_cast<char*>("product"), const_cast<char*>("--demo"), site.data(),
                          const_cast<char*>("--host=lib.example")};
  ASSERT_EQ(q472_publish::publish_product_main(static_cast<int>(argv.size()), argv.data()), 0);
  auto list = parse_products(read_file(t / "library/products.json"));
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->products.size(), 3u);
  // Each archive lies at library/<id>/<version>.zip, and its SHA-256 and byte size must equal what
  // its row says.
  for (const auto& p : list->products) {
    const fs::path archive = t / "library" / p.id / (p.version + ".zip");
    EXPECT_EQ(p.url, "https://lib.example/library/" + p.id + "/" + p.version + ".zip");
    EXPECT_EQ(sha256_file(archive).value(), p.hash);
    EXPECT_EQ(fs::file_size(archive), p.size);
    EXPECT_TRUE(check_url(p.url, "lib.example"));
  }
  EXPECT_EQ(list->products[0].files, "");
  EXPECT_EQ(list->products[1].files, "https://lib.example/library/testbed/files.json");
  EXPECT_EQ(list->products[2].needs_code, 1);
  EXPECT_EQ(list->products[2].blobs_url, "https://lib.example/library/closed-beta/blobs");
  auto files = read_file_list_json(read_file(t / "library/testbed/files.json"));
  ASSERT_TRUE(files);
  // Every blob is stored under its own SHA-256 hex name, so hashing the file must give back the
  // name its row gives.
  for (const auto& row : files->files) {
    EXPECT_EQ(sha256_file(t / "blobs" / row.sha256).value(), row.sha256) << row.path;
  }
  EXPECT_TRUE(fs::exists(t / "library/closed-beta/.needs_code"));

  // Publishing again replaces the rows instead of adding to them.
  ASSERT_TRUE(q472_publish::publish_demo_products(t.path(), "lib.example"));
  EXPECT_EQ(parse_products(read_file(t / "library/products.json"))->products.size(), 3u);
}

TEST(PublishProduct, RefusesAnIdTheLauncherWouldNotTakeAsAFolderName) {
  TempDir t;
  testing_support::write_file(t / "from/f.txt", "f");
  for (const char* id : {"", "..", "a/b", "a\\b", "C:x"}) {
    q472_publish::ProductSpec spec;
    spec.id = id;
    spec.base_url = "https://lib.example";
    auto r = q472_publish::publish_product(t / "from", t / "site", spec);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error(), std::string(id) + ": not a usable product id");
  }
  EXPECT_FALSE(fs::exists(t / "site/library/products.json"));
}

}  // namespace
