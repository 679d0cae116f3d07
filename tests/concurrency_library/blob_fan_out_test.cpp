// The blob workers' fan-out and the list thread with real threads against a real
// host. These also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <thread>

#include "core/hash.h"
#include "library/library_state.h"
#include "products/blob_update.h"
#include "products/product_job.h"
#include "q472-host/library_host.h"
#include "q472-publish/product.h"
#include "support/test_support.h"
#include "support/tls_fixture.h"

using namespace q472;

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Each test has its own loopback address, so the two may run at the same time.
struct Host {
  // Trusts the test CA, mounts the library host over temp/site and starts listening on the given
  // address at port 443, so each Host serves its own files.
  explicit Host(const std::string& address) : name(address) {
    testing_support::trust_test_ca();
    q472_host::mount_library_host(server.server(), {temp.path() / "site", ""});
    server.start(address, 443);
  }
  // Publishes the folder into temp/site as product "fan" with the given version and a base URL on
  // this host, then wraps the returned row in a one-product list and parses it back into a
  // Product.
  Product publish(const fs::path& from, const std::string& version) {
    q472_publish::ProductSpec spec;
    spec.id = "fan";
    spec.name = "Fan";
    spec.version = version;
    spec.base_url = "https://" + name;
    auto row = q472_publish::publish_product(from, temp.path() / "site", spec);
    EXPECT_TRUE(row);
    return parse_products(R"({"products":[)" + row->dump() + "]}").value().products.at(0);
  }
  std::string name;
  TempDir temp;
  testing_support::HttpsServer server;
};

TEST(BlobFanOut, ManyWorkersFetchEveryBlobOnceAndShareOneProgress) {
  Host host("127.0.0.7");
  TempDir v1, v2, root;
  // 120 files of 100 to 219 bytes each, so every first-version content is distinct.
  for (int i = 0; i < 120; ++i) write_file(v1 / ("f" + std::to_string(i)), std::string(100 + i, 'a'));
  LibrarySettings settings{host.name, "", 8};
  const fs::path folder = root / "products/fan";
  {
    // The agent sits in an optional inside the block, so it is destroyed before the files are read
    // back at the end.
    std::optional<HttpAgent> client(std::in_place, 8);
    SharedProgress progress;
    install_or_update(*client, host.publish(v1.path(), "1"), folder, "", settings, progress, make_flag());
    ASSERT_TRUE(progress.copy().done) << progress.copy().error.value_or("");

    // Every file changes; 40 contents are shared by three files each.
    for (int i = 0; i < 120; ++i) write_file(v2 / ("f" + std::to_string(i)), "new " + std::to_string(i % 40));
    // File i gets "new " plus i mod 40, so f0, f40 and f80 share one content.
    const Product p2 = host.publish(v2.path(), "2");
    // A reader polls the progress while the workers write it, as the window does.
    SharedProgress shared;
    std::atomic<bool> over{false};
    // Copies the record in a loop while the workers update it, giving ThreadSanitizer concurrent
    // reads to check.
    std::thread reader([&] {
      while (!over.load()) (void)shared.copy();
    });
    install_or_update(*client, p2, folder, "", settings, shared, make_flag());
    over = true;
    reader.join();
    const Progress done = shared.copy();
    ASSERT_TRUE(done.done) << done.error.value_or("");
    // Each of the 40 contents is counted once: "new 0" to "new 9" are 5 bytes (50) and "new 10" to
    // "new 39" are 6 (180), so 230 bytes, not the 690 of all 120 files.
    std::uint64_t expected = 0;
    for (int i = 0; i < 40; ++i) expected += ("new " + std::to_string(i)).size();
    EXPECT_EQ(done.bytes_total, expected);
    EXPECT_EQ(done.bytes_done, expected);
  }
  // Outside the block, every one of the 120 files holds its shared content.
  for (int i = 0; i < 120; ++i) EXPECT_EQ(read_file(folder / ("f" + std::to_string(i))), "new " + std::to_string(i % 40));
}

TEST(BlobFanOut, OneFailingBlobStopsTheOthersAndEveryWorkerIsJoined) {
  Host host("127.0.0.8");
  TempDir v1, v2, root;
  for (int i = 0; i < 60; ++i) write_file(v1 / ("f" + std::to_string(i)), "old " + std::to_string(i));
  LibrarySettings settings{host.name, "", 16};
  const fs::path folder = root / "products/fan";
  std::optional<HttpAgent> client(std::in_place, 8);
  SharedProgress first;
  install_or_update(*client, host.publish(v1.path(), "1"), folder, "", settings, first, make_flag());
  ASSERT_TRUE(first.copy().done);
  for (int i = 0; i < 60; ++i) write_file(v2 / ("f" + std::to_string(i)), "new " + std::to_string(i));
  const Product p2 = host.publish(v2.path(), "2");
  // Blobs are stored under the hex digest of their content; deleting the one for "new 7" makes
  // that fetch answer 404.
  fs::remove(host.temp.path() / "site/blobs" / hex_digest("new 7"));
  SharedProgress progress;
  install_or_update(*client, p2, folder, "", settings, progress, make_flag());
  const Progress done = progress.copy();
  ASSERT_TRUE(done.error);
  EXPECT_NE(done.error->find(hex_digest("new 7") + ": the host said 404"), std::string::npos) << *done.error;
  // The failed update leaves f7 with its first-version content.
  EXPECT_EQ(read_file(folder / "f7"), "old 7");
  // Even after a failure the done count does not exceed the total.
  EXPECT_LE(done.bytes_done, done.bytes_total);
  // The agent is destroyed only after install_or_update has returned, so a worker still running
  // would be using a destroyed agent.
  client.reset();
}

TEST(ListThread, OutcomesReachTheSlotFromTheirOwnThreads) {
  Host host("127.0.0.9");
  write_file(host.temp.path() / "site/library/products.json", R"({"products":[{"id":"a","platform":"windows"}]})");
  auto config = LauncherConfig::parse(R"({"library":{"host":"127.0.0.9","list_url":"https://127.0.0.9/library/products.json"}})");
  auto state = LibraryState::from_config(config, "{}");
  {
    HttpAgent client(2);
    // open_library marks the state busy at once; the result arrives later through the slot.
    open_library(state, client);
    EXPECT_TRUE(state.busy);
    // The window polls the slot once a frame until the list thread has posted.
    while (!state.take_list_result(config)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Taking the result clears busy, leaves no message and selects the only product.
  EXPECT_FALSE(state.busy);
  EXPECT_EQ(state.list_message, "");
  ASSERT_EQ(state.products.size(), 1u);
  EXPECT_EQ(state.selected_id, "a");
}

}  // namespace
