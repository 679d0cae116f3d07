// The update from content-addressed blobs against a real host: what is fetched, what
// is kept, what the player keeps, and what a failure leaves behind.
#include <gtest/gtest.h>

#include "core/hash.h"
#include "library_host_fixture.h"
#include "products/blob_update.h"
#include "products/product_folder.h"
#include "products/product_job.h"

using namespace q472;

namespace library_test {
namespace {

using testing_support::read_file;
using testing_support::write_file;

// The fixture builds two versions in its own temporary folders and drives install_or_update
// against the host that LibraryHost serves. This lets each test compare a first install with the
// update that follows it.
class BlobUpdate : public LibraryHost {
 protected:
  // Version 1: ten files, two of them with equal content; installed from the archive.
  Product install_v1(const std::string& id) {
    for (int i = 0; i < 10; ++i) write_file(v1_ / ("data/f" + std::to_string(i) + ".bin"), "v1 content " + std::to_string(i));
    write_file(v1_ / "dropped.txt", "only in v1");
    Product p = publish(v1_.path(), spec(id, "1"));
    job(p);
    EXPECT_EQ(installed_version(folder(id)), "1");
    return p;
  }

  // Version 2: f0 and f1 changed to one equal new content, f2 changed, dropped.txt gone.
  Product publish_v2(const std::string& id, bool needs_code = false) {
    // Copying v1 first means f3 to f9 keep their v1 content, so only f0, f1 and f2 need new
    // content, and f0 and f1 share one blob.
    fs::copy(v1_.path(), v2_.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::remove(v2_ / "dropped.txt");
    write_file(v2_ / "data/f0.bin", "v2 shared");
    write_file(v2_ / "data/f1.bin", "v2 shared");
    write_file(v2_ / "data/f2.bin", "v2 own");
    return publish(v2_.path(), spec(id, "2", true, needs_code));
  }

  // Runs a job to its end and returns the final progress snapshot, whose done and error fields
  // tell the tests how it ended.
  Progress job(const Product& p, const std::string& code = "") {
    SharedProgress progress;
    install_or_update(client(), p, folder(p.id), code, settings(), progress, make_flag());
    return progress.copy();
  }

  testing_support::TempDir v1_, v2_;
};

TEST_F(BlobUpdate, FetchesEachChangedContentOnceAndCarriesThePlayerFiles) {
  install_v1("b");
  write_file(folder("b") / "saves/slot1.dat", "my save");
  const Product p2 = publish_v2("b");
  clear_requests();
  const Progress done = job(p2);
  ASSERT_TRUE(done.done) << done.error.value_or("");
  EXPECT_EQ(done.message, "Installed · 2");
  EXPECT_TRUE(done.lines.empty());
  EXPECT_EQ(count_requests("/blobs/"), 2u);  // "v2 shared" once, "v2 own" once
  EXPECT_EQ(count_requests("/library/b/2.zip"), 0u);
  // Only downloaded bytes count: 9 for "v2 shared" plus 6 for "v2 own" gives 15, not the 24 bytes
  // of the three changed files.
  EXPECT_EQ(done.bytes_total, std::string("v2 shared").size() + std::string("v2 own").size());
  EXPECT_EQ(done.bytes_done, done.bytes_total);

  EXPECT_EQ(read_file(folder("b") / "data/f0.bin"), "v2 shared");
  EXPECT_EQ(read_file(folder("b") / "data/f1.bin"), "v2 shared");
  EXPECT_EQ(read_file(folder("b") / "data/f2.bin"), "v2 own");
  EXPECT_EQ(read_file(folder("b") / "data/f9.bin"), "v1 content 9");
  EXPECT_EQ(read_file(folder("b") / "saves/slot1.dat"), "my save");
  EXPECT_FALSE(fs::exists(folder("b") / "dropped.txt"));
  EXPECT_EQ(installed_version(folder("b")), "2");
  EXPECT_EQ(read_file_list_json(read_file(folder("b") / ".files.json"))->version, "2");
  // No work folder or part file beside the product folder survives a successful update.
  for (const char* left : {"b.new", "b.old", "b.blobs", "b.zip.part"}) EXPECT_FALSE(fs::exists(root() / "products" / left)) << left;
}

// With .files.json gone the update cannot trust names and sizes. f5 keeps v1's size but holds
// other content, so its v1 blob is fetched as a third download.
TEST_F(BlobUpdate, WithoutAnOldListEveryPresentFileIsHashed) {
  install_v1("h");
  fs::remove(folder("h") / ".files.json");
  write_file(folder("h") / "data/f5.bin", "v1 content X");  // same size, other content
  const Product p2 = publish_v2("h");
  clear_requests();
  const Progress done = job(p2);
  ASSERT_TRUE(done.done) << done.error.value_or("");
  EXPECT_EQ(count_requests("/blobs/"), 3u);
  EXPECT_EQ(read_file(folder("h") / "data/f5.bin"), "v1 content 5");
  // Named by no list now, but the archive install recorded that it wrote it.
  EXPECT_FALSE(fs::exists(folder("h") / "dropped.txt"));
  // The update keeps the same record of what it put there: the new list's files.
  const std::string record = read_file(folder("h") / ".launcher-files.json");
  EXPECT_EQ(record.rfind(R"({"id":"h","version":"2","hash":")", 0), 0u) << record;
  EXPECT_NE(record.find(R"("data/f9.bin")"), std::string::npos) << record;
  EXPECT_EQ(record.find("dropped.txt"), std::string::npos) << record;
}

// The v2-own blob is moved away from the host so it answers 404. The blob for "v2 shared" has
// already been fetched by then and must stay in r.blobs, so the retry below downloads only the
// missing one.
TEST_F(BlobUpdate, AFailedUpdateKeepsItsBlobsAndTheFolder) {
  install_v1("r");
  const Product p2 = publish_v2("r");
  const std::string own = hex_digest("v2 own");
  fs::rename(site() / "blobs" / own, temp_ / "held");
  clear_requests();
  Progress done = job(p2);
  ASSERT_TRUE(done.error);
  EXPECT_EQ(*done.error, "A download failed (" + url("/blobs/" + own) + ": the host said 404): try again.");
  EXPECT_EQ(count_requests("/blobs/" + own), 3u);  // three attempts
  EXPECT_EQ(installed_version(folder("r")), "1");
  EXPECT_EQ(read_file(folder("r") / "data/f2.bin"), "v1 content 2");
  EXPECT_TRUE(fs::exists(root() / "products/r.blobs" / hex_digest("v2 shared")));
  EXPECT_FALSE(fs::exists(root() / "products/r.new"));

  fs::rename(temp_ / "held", site() / "blobs" / own);
  clear_requests();
  done = job(p2);
  ASSERT_TRUE(done.done) << done.error.value_or("");
  EXPECT_EQ(count_requests("/blobs/"), 1u);  // the finished blob was reused
  EXPECT_EQ(read_file(folder("r") / "data/f2.bin"), "v2 own");
}

TEST_F(BlobUpdate, ASwapThatFailsLeavesTheFolderAndKeepsTheBlobs) {
  install_v1("s");
  const Product p2 = publish_v2("s");
  // With the folder marked immutable the final swap fails. The error names the folder and asks
  // about a running game, and v1 stays installed while the fetched blobs are kept.
  Immutable lock(folder("s"));
  if (!lock.ok()) GTEST_SKIP() << "this file system cannot mark a folder immutable";
  const Progress done = job(p2);
  ASSERT_TRUE(done.error);
  EXPECT_EQ(done.error->rfind(folder("s").string() + ": ", 0), 0u) << *done.error;
  EXPECT_NE(done.error->find("(is the game still running?)"), std::string::npos);
  EXPECT_EQ(installed_version(folder("s")), "1");
  EXPECT_EQ(read_file(folder("s") / "data/f0.bin"), "v1 content 0");
  EXPECT_FALSE(fs::exists(root() / "products/s.new"));
  EXPECT_TRUE(fs::exists(root() / "products/s.blobs" / hex_digest("v2 own")));
}

TEST_F(BlobUpdate, BlobsCarryTheCodeAndARefusedHostFailsEachBlob) {
  install_v1("c");
  Product p2 = publish_v2("c", true);
  clear_requests();
  // The host here demands no code, but the launcher sends it with every blob.
  Progress done = job(p2, "k1");
  ASSERT_TRUE(done.done) << done.error.value_or("");
  std::size_t blobs = 0;
  for (const auto& r : requests()) {
    if (r.path.find("/blobs/") != std::string::npos) {
      ++blobs;
      EXPECT_EQ(r.code, "k1") << r.path;
    } else {
      EXPECT_EQ(r.code, "-") << r.path;  // the file list never carries it
    }
  }
  EXPECT_EQ(blobs, 2u);

  // A blobs link on a host the settings do not allow is refused for each blob without a request.
  // The repeated trailing slashes collapse to one in the reported link.
  Product elsewhere = p2;
  elsewhere.version = "3";
  elsewhere.blobs_url = "https://127.0.0.6/blobs///";
  // Rewrites the published list as version 3 with one entry changed to a three-byte content, so
  // exactly one new blob is needed and it goes to the refused host.
  write_file(site() / "library/c/files.json", [&] {
    auto l = read_file_list_json(read_file(site() / "library/c/files.json")).value();
    l.version = "3";
    l.files[0].sha256 = hex_digest("new");
    l.files[0].size = 3;
    return write_file_list_json(l);
  }());
  done = job(elsewhere);
  ASSERT_TRUE(done.error);
  EXPECT_EQ(*done.error, "A download failed (https://127.0.0.6/blobs/" + hex_digest("new") +
                             ": not 127.0.0.5, refused): try again.");
}

// update_by_blobs is called directly with the list already installed, so every entry is found
// locally and nothing is downloaded. bytes_total therefore stays zero and the message stays at its
// installing state.
TEST_F(BlobUpdate, SameListRebuildsFromLinksWithoutDownloads) {
  const Product p1 = install_v1("n");
  clear_requests();
  SharedProgress progress;
  const auto list = fetch_file_list(client(), p1, kHost).value();
  ASSERT_TRUE(update_by_blobs(client(), p1, folder("n"), "", settings(), list, progress, make_flag()));
  EXPECT_EQ(count_requests("/blobs/"), 0u);
  const Progress done = progress.copy();
  EXPECT_EQ(done.message, "Installing…");
  EXPECT_EQ(done.bytes_total, 0u);
  EXPECT_EQ(read_file(folder("n") / "data/f3.bin"), "v1 content 3");
}

}  // namespace
}  // namespace library_test
