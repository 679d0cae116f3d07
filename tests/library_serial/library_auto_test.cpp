// The built launcher's headless library mode against the library host of its test
// deployment (127.0.0.2, port 443): every line and exit code of the mode.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/hash.h"
#include "products/product_list.h"
#include "q472-host/library_host.h"
#include "q472-publish/product.h"
#include "support/test_support.h"
#include "support/tls_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::write_file;

class LibraryAuto : public ::testing::Test {
 protected:
  static constexpr const char* kHost = "127.0.0.2";

  void SetUp() override {
    testing_support::trust_test_ca();
    auto& s = server_.server();
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      {
        std::lock_guard lock(mutex_);
        paths_.push_back(req.path);
      }
      // A slow host: an archive's answer waits while `slow_` is set.
      if (req.path.ends_with(".zip"))
        while (slow_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return httplib::Server::HandlerResponse::Unhandled;
    });
    q472_host::mount_library_host(s, {site(), "k 1"});
    server_.start(kHost, 443);
  }
  void TearDown() override {
    slow_ = false;
    server_.stop();
  }

  fs::path site() const { return temp_ / "site"; }
  fs::path root() const { return temp_ / "root"; }
  fs::path folder(const std::string& id) const { return root() / "products" / id; }
  fs::path mark() const { return temp_ / "played.txt"; }

  // A game whose program notes where it ran and with which arguments.
  void game_files(const fs::path& dir, const std::string& content) {
    write_file(dir / "bin/game.sh", "#!/bin/sh\n{ pwd; echo \"$@\"; } > \"$Q472_TEST_MARK.part\"\nmv \"$Q472_TEST_MARK.part\" \"$Q472_TEST_MARK\"\n");
    for (int i = 0; i < 20; ++i) write_file(dir / ("data/f" + std::to_string(i) + ".pak"), content + std::to_string(i));
  }

  void publish(const fs::path& from, const std::string& id, const std::string& name, const std::string& version,
               bool needs_code = false, bool with_files = true) {
    q472_publish::ProductSpec spec;
    spec.id = id;
    spec.name = name;
    spec.version = version;
    spec.exe = "bin/game.sh";
    spec.needs_code = needs_code;
    spec.with_files = with_files;
    spec.base_url = std::string("https://") + kHost;
    ASSERT_TRUE(q472_publish::publish_product(from, site(), spec));
  }

  RunResult run(const std::vector<std::string>& extra) {
    std::vector<std::string> args{testing_support::launcher_variant("test").string(), "--dir=" + root().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const std::string home = (temp_ / "home").string();
    return testing_support::run_program(
        args[0], args,
        {{"CURL_CA_BUNDLE", testing_support::tls_files().ca.string()},
         {"HOME", home},
         {"LOCALAPPDATA", home},
         {"APPDATA", home},
         {"USERPROFILE", home},
         {"Q472_TEST_MARK", mark().string()}});
  }

  std::size_t hits(const std::string& prefix) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& p : paths_) n += p.rfind(prefix, 0) == 0;
    return n;
  }

  TempDir temp_;
  testing_support::HttpsServer server_;
  std::mutex mutex_;
  std::vector<std::string> paths_;
  std::atomic<bool> slow_{false};
};

// Two launchers on one product: the second stops at once with the product's folder
// while the first waits on a slow host, and the first then installs it whole.
TEST_F(LibraryAuto, ASecondLauncherOnTheProductStopsAndTheFirstFinishes) {
  testing_support::TempDir src;
  game_files(src.path(), "one");
  publish(src.path(), "demo", "Demo", "1.0");
  slow_ = true;
  RunResult first;
  std::thread first_run([&] { first = run({"--library-auto=demo", "--no-play"}); });
  for (int i = 0; i < 1500 && hits("/library/demo/") == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(hits("/library/demo/"), 1u) << "the first launcher never asked for its archive";

  const RunResult second = run({"--library-auto=demo", "--no-play"});
  EXPECT_EQ(hits("/library/demo/"), 1u);  // the second asked for nothing of the product
  slow_ = false;
  first_run.join();
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_NE(second.out.find("[Library] another launcher is working on " + folder("demo").string() +
                            ": try again once it is done\n"),
            std::string::npos)
      << second.out << second.err;

  EXPECT_EQ(first.exit_code, 0) << first.out << first.err;
  EXPECT_EQ(read_file(folder("demo") / "data/f7.pak"), "one7");
  EXPECT_NE(read_file(folder("demo") / ".product.json").find(R"("version":"1.0")"), std::string::npos);
  for (const char* work : {"demo.new", "demo.old", "demo.zip.part"}) EXPECT_FALSE(fs::exists(root() / "products" / work));
}

TEST_F(LibraryAuto, InstallPlayUpdateByBlobsAndUninstall) {
  TempDir v1, v2;
  game_files(v1.path(), "one ");
  publish(v1.path(), "demo", "Demo", "1.0");
  write_file(site() / "library/other/x", "");
  publish(v1.path(), "other", "Other", "");

  RunResult r = run({"--library-auto=demo", "--game-args=-a  b"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string zip_size = std::to_string(fs::file_size(site() / "library/demo/1.0.zip"));
  EXPECT_EQ(r.out, "[Library] the list: 2 product(s) here: Demo 1.0, Other\n"
                   "[Library] Demo 1.0 installed in " + folder("demo").string() + ": " + zip_size +
                   " byte(s), version 1.0\n"
                   "[Library] Play: " + (folder("demo") / "bin/game.sh").string() + " started\n");
  while (!fs::exists(mark())) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_file(mark()), (folder("demo") / "bin").string() + "\n--fullscreen -a b\n");
  write_file(folder("demo") / "saves/slot.dat", "mine");

  // Version 2 changes two files: the update fetches two blobs and no archive.
  fs::copy(v1.path(), v2.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  write_file(v2 / "data/f3.pak", "changed three");
  write_file(v2 / "data/f4.pak", "changed four!");
  publish(v2.path(), "demo", "Demo", "2.0");
  const std::size_t archives = hits("/library/demo/2.0.zip");
  r = run({"--library-auto=demo", "--no-play"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(hits("/library/demo/2.0.zip"), archives);
  EXPECT_EQ(hits("/blobs/"), 2u);
  EXPECT_NE(r.out.find("[Library] Demo 2.0 installed in " + folder("demo").string() + ": 26 byte(s), version 2.0\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Play:"), std::string::npos);
  EXPECT_EQ(read_file(folder("demo") / "data/f3.pak"), "changed three");
  EXPECT_EQ(read_file(folder("demo") / "saves/slot.dat"), "mine");

  r = run({"--library-auto=demo", "--no-play", "--library-uninstall"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[Library] uninstalled: " + folder("demo").string() + " gone\n"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(folder("demo")));
}

TEST_F(LibraryAuto, AccessCodeFromTheCommandLineUnchanged) {
  TempDir v1;
  game_files(v1.path(), "coded ");
  publish(v1.path(), "locked", "Locked", "1", true, false);
  RunResult r = run({"--library-auto=locked", "--no-play"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("[Library] Locked 1 not installed: The download: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("403"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(folder("locked")));

  r = run({"--library-auto=locked", "--no-play", "--code=k1"});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  r = run({"--library-auto=locked", "--no-play", "--code=k 1"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(read_file(folder("locked") / "data/f0.pak"), "coded 0");
}

TEST_F(LibraryAuto, FailureLinesAndExitCodes) {
  TempDir v1;
  game_files(v1.path(), "x ");
  publish(v1.path(), "demo", "Demo", "1.0", false, false);

  RunResult r = run({"--library-auto=nothing"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "[Library] the list: 1 product(s) here: Demo 1.0\n[Library] no nothing in the list\n");
  r = run({"--library-auto="});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("[Library] no  in the list\n"), std::string::npos) << r.out;

  // The game's program is missing: installed, but it does not start.
  fs::remove(v1 / "bin/game.sh");
  publish(v1.path(), "demo", "Demo", "1.0", false, false);
  r = run({"--library-auto=demo"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("[Library] " + (folder("demo") / "bin/game.sh").string() + " did not start: "), std::string::npos)
      << r.out;

  write_file(site() / "library/products.json", R"({"products":{}})");
  r = run({"--library-auto=demo"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out.rfind("[Library] the list: the list: ", 0), 0u) << r.out;

  fs::remove(site() / "library/products.json");
  r = run({"--library-auto=demo"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "[Library] the list: https://127.0.0.2/library/products.json: the host said 404\n");
}

}  // namespace
