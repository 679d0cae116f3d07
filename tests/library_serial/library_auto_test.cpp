// The built launcher's headless library mode against the library host of its test
// deployment (127.0.0.2, port 443): every line and exit code of the mode.
#include <gtest/gtest.h>

#include <atomic>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "core/hash.h"
#include "products/folder_files.h"
#include "products/product_folder.h"
#include "products/product_list.h"
#include "q472-host/library_host.h"
#include "q472-publish/product.h"
#include "support/test_support.h"
#include "support/tls_fixture.h"

using namespace q472;

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::write_file;

// Starts an HTTPS library host for each test and records every request path. It can stall archive
// answers, and it runs the built launcher with its home and mark variables pointed into the test's
// temp folder.
class LibraryAuto : public ::testing::Test {
 protected:
  // The host that published URLs name and that the server binds on port 443.
  static constexpr const char* kHost = "127.0.0.2";

  void SetUp() override {
    // Makes the test certificate authority trusted for the test process. env() hands the same
    // authority to the launcher through CURL_CA_BUNDLE.
    testing_support::trust_test_ca();
    auto& s = server_.server();
    // Runs before every route. It logs the path under mutex_, then returns Unhandled so normal
    // routing still answers the request.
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
    // Serves site() as the library. "k 1" is the access code the code tests accept; "k1" is
    // refused.
    q472_host::mount_library_host(s, {site(), "k 1"});
    server_.start(kHost, 443);
  }
  void TearDown() override {
    // Clears slow_ before stop(), so no handler thread stays in its wait loop while the server
    // shuts down.
    slow_ = false;
    server_.stop();
  }

  fs::path site() const { return temp_ / "site"; }
  fs::path root() const { return temp_ / "root"; }
  fs::path folder(const std::string& id) const { return root() / "products" / id; }
  fs::path mark() const { return temp_ / "played.txt"; }

  // A game whose program notes where it ran and with which arguments.
  void game_files(const fs::path& dir, const std::string& content) {
    // The script writes its working folder and arguments to a .part file, then renames it. Anyone
    // who sees the mark file therefore sees it whole.
    write_file(dir / "bin/game.sh", "#!/bin/sh\n{ pwd; echo \"$@\"; } > \"$Q472_TEST_MARK.part\"\nmv \"$Q472_TEST_MARK.part\" \"$Q472_TEST_MARK\"\n");
    // 20 data files, each its content plus its index. For example, content "one" gives f7.pak =
    // "one7".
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
    // Published URLs point at the fixture's own host, so every download shows up in paths_.
    spec.base_url = std::string("https://") + kHost;
    ASSERT_TRUE(q472_publish::publish_product(from, site(), spec));
  }

  RunResult run(const std::vector<std::string>& extra) {
    // The "test" variant of the launcher, with the install root set to root(), plus the extra
    // arguments.
    std::vector<std::string> args{testing_support::launcher_variant("test").string(), "--dir=" + root().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return testing_support::run_program(args[0], args, env());
  }

  // The run from `cwd` with `dir_arg` as given, killed by `timeout` should it hang
  // (exit 137).
  RunResult run_from(const fs::path& cwd, const std::string& dir_arg, const std::vector<std::string>& extra) {
    // dir_arg is passed exactly as given, so relative and empty roots can be tried from cwd.
    std::vector<std::string> args{"timeout", "-s", "KILL", "120", testing_support::launcher_variant("test").string(),
                                  dir_arg};
    args.insert(args.end(), extra.begin(), extra.end());
    return testing_support::run_program("/usr/bin/timeout", args, env(), cwd);
  }

  // Every home-like variable points at one folder inside temp_, so the launcher's per-user files
  // stay in the test. Q472_TEST_MARK tells the game script where to write.
  std::map<std::string, std::optional<std::string>> env() const {
    const std::string home = (temp_ / "home").string();
    return {{"CURL_CA_BUNDLE", testing_support::tls_files().ca.string()},
            {"HOME", home},
            {"LOCALAPPDATA", home},
            {"APPDATA", home},
            {"USERPROFILE", home},
            {"Q472_TEST_MARK", mark().string()}};
  }

  std::size_t hits(const std::string& prefix) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    // rfind(prefix, 0) == 0 is a starts-with test. Each matching path adds 1.
    for (const auto& p : paths_) n += p.rfind(prefix, 0) == 0;
    return n;
  }

  TempDir temp_;
  testing_support::HttpsServer server_;
  std::mutex mutex_;
  std::vector<std::string> paths_;
  // Atomic because server threads read it while the test thread sets and clears it.
  std::atomic<bool> slow_{false};
};

// Two launchers on one product: the second stops at once with the product's folder
// while the first waits on a slow host, and the first then installs it whole.
TEST_F(LibraryAuto, ASecondLauncherOnTheProductStopsAndTheFirstFinishes) {
  testing_support::TempDir src;
  game_files(src.path(), "one");
  publish(src.path(), "demo", "Demo", "1.0");
  // Makes the first launcher's archive request hang, so it is still busy when the second one
  // starts.
  slow_ = true;
  RunResult first;
  std::thread first_run([&] { first = run({"--library-auto=demo", "--no-play"}); });
  // Waits up to 1500 × 20 ms, that is 30 s, for the first launcher's first request under
  // /library/demo/.
  for (int i = 0; i < 1500 && hits("/library/demo/") == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(hits("/library/demo/"), 1u) << "the first launcher never asked for its archive";

  const RunResult second = run({"--library-auto=demo", "--no-play"});
  EXPECT_EQ(hits("/library/demo/"), 1u);  // the second asked for nothing of the product
  // Releases the stalled answer before join(); otherwise the first run would wait forever.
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
  // Placed before "other" is published with an empty version, which the list line shows as just
  // "Other".
  write_file(site() / "library/other/x", "");
  publish(v1.path(), "other", "Other", "");

  // The argument contains two spaces. The mark below must read "--fullscreen -a b", so the
  // launcher puts --fullscreen first and passes no empty argument between -a and b.
  RunResult r = run({"--library-auto=demo", "--game-args=-a  b"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string zip_size = std::to_string(fs::file_size(site() / "library/demo/1.0.zip"));
  EXPECT_EQ(r.out, "[Library] the list: 2 product(s) here: Demo 1.0, Other\n"
                   "[Library] Demo 1.0 installed in " + folder("demo").string() + ": " + zip_size +
                   " byte(s), version 1.0\n"
                   "[Library] Play: " + (folder("demo") / "bin/game.sh").string() + " started\n");
  while (!fs::exists(mark())) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The first line is pwd, so the game ran in its program's bin folder.
  EXPECT_EQ(read_file(mark()), (folder("demo") / "bin").string() + "\n--fullscreen -a b\n");
  write_file(folder("demo") / "saves/slot.dat", "mine");

  // Version 2 changes two files: the update fetches two blobs and no archive.
  fs::copy(v1.path(), v2.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  write_file(v2 / "data/f3.pak", "changed three");
  write_file(v2 / "data/f4.pak", "changed four!");
  publish(v2.path(), "demo", "Demo", "2.0");
  // Counts requests for the 2.0 archive before the update. The update must not add any.
  const std::size_t archives = hits("/library/demo/2.0.zip");
  r = run({"--library-auto=demo", "--no-play"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(hits("/library/demo/2.0.zip"), archives);
  EXPECT_EQ(hits("/blobs/"), 2u);
  // 26 bytes is the two changed blobs: "changed three" (13) plus "changed four!" (13).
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

// A product without a file list comes from its archive each time. A launcher killed
// while it unpacks the next version leaves the installed one whole; the run after it
// leaves exactly the new version's files and the player's, never a file that only the
// old version had, and a folder that became a file does not stop it.
TEST_F(LibraryAuto, ArchiveUpdateKilledMidwayThenRunAgainLeavesExactlyTheNewVersion) {
  TempDir v1, v2;
  std::set<std::string> want;
  // 3000 files of about 2000 bytes each make unpacking long enough for the poll below to catch the
  // staging folder.
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "data/f" + std::to_string(i) + ".pak";
    write_file(v1 / name, std::string(2000, 'a') + std::to_string(i));
    write_file(v2 / name, std::string(2000, 'b') + std::to_string(i));
    want.insert(name);
  }
  write_file(v1 / "data/old_plugin.dll", "dropped in version 2");
  write_file(v1 / "cfg/a.txt", "a folder in version 1");
  write_file(v2 / "cfg", "a file in version 2");
  write_file(v2 / "data/new_plugin.dll", "new in version 2");
  for (const char* name : {"cfg", "data/new_plugin.dll"}) want.insert(name);
  // Published without a file list, so each version comes from its archive.
  publish(v1.path(), "arch", "Arch", "1", false, false);
  RunResult r = run({"--library-auto=arch", "--no-play"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  write_file(folder("arch") / "saves/slot.dat", "mine");
  write_file(folder("arch") / "cfg/mine.ini", "my settings");
  // After version 2 the folder must also hold the player's save, the cfg/mine.ini kept aside (cfg
  // becomes a file), and both record files.
  for (const char* name : {"saves/slot.dat", "player files kept aside/cfg/mine.ini", ".product.json",
                           ".launcher-files.json"}) {
    want.insert(name);
  }

  publish(v2.path(), "arch", "Arch", "2", false, false);
  std::vector<std::string> env = testing_support::own_environment();
  // The test's own environment plus the fixture's variables as KEY=VALUE. A variable with no value
  // becomes empty.
  for (const auto& [key, value] : this->env()) env.push_back(key + "=" + value.value_or(""));
  const pid_t pid = testing_support::spawn_logged(
      {testing_support::launcher_variant("test").string(), "--dir=" + root().string(), "--library-auto=arch",
       "--no-play"},
      env, temp_ / "killed.log");
  ASSERT_GT(pid, 0);
  const fs::path staging = root() / "products/arch.new";
  bool seen = false;
  // Polls every 100 µs, for up to 20 s in total, and kills the launcher as soon as arch.new
  // exists.
  for (int i = 0; i < 200000 && !seen; ++i) {
    seen = fs::exists(staging);
    if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(seen) << "the launcher never made its staging folder: " << read_file(temp_ / "killed.log");
  EXPECT_TRUE(WIFSIGNALED(status)) << "the launcher ended before the kill: " << read_file(temp_ / "killed.log");
  EXPECT_EQ(installed_version(folder("arch")), "1");
  // A file only version 1 has is still there, so the killed run did not touch the installed
  // folder.
  EXPECT_EQ(read_file(folder("arch") / "data/old_plugin.dll"), "dropped in version 2");

  r = run({"--library-auto=arch", "--no-play"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const auto listed = list_files(folder("arch"));
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), want);
  // The size check catches a path listed twice, which the set comparison would hide.
  EXPECT_EQ(listed.size(), want.size());
  EXPECT_EQ(read_file(folder("arch") / "cfg"), "a file in version 2");
  EXPECT_EQ(read_file(folder("arch") / "data/f7.pak"), std::string(2000, 'b') + "7");
  EXPECT_EQ(read_file(folder("arch") / "player files kept aside/cfg/mine.ini"), "my settings");
  for (const char* work : {"arch.new", "arch.old", "arch.zip.part"}) EXPECT_FALSE(fs::exists(root() / "products" / work));
}

TEST_F(LibraryAuto, RelativeAndEmptyInstallRootStartTheProduct) {
  // The product runs in its program's folder; the program must still be the one under
  // the install root named from where the launcher was started.
  TempDir v1;
  game_files(v1.path(), "one ");
  publish(v1.path(), "demo", "Demo", "1.0");
  // A relative root and an empty root. cwd is work8 or work0 from the length, so each pass gets
  // its own start folder.
  for (const std::string dir : {"rel/root", ""}) {
    const fs::path cwd = temp_ / ("work" + std::to_string(dir.size()));
    fs::create_directories(cwd);
    // Each pass waits for a fresh mark, not the one from the previous pass.
    fs::remove(mark());
    const RunResult r = run_from(cwd, "--dir=" + dir, {"--library-auto=demo"});
    EXPECT_EQ(r.exit_code, 0) << "--dir=" << dir << "\n" << r.out << r.err;
    // Relative to cwd, as the launcher prints it.
    const fs::path folder = fs::path(dir) / "products" / "demo";
    EXPECT_NE(r.out.find("[Library] Play: " + (folder / "bin/game.sh").string() + " started\n"), std::string::npos)
        << r.out;
    for (int i = 0; i < 3000 && !fs::exists(mark()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(mark())) << "--dir=" << dir;
    // The game's pwd must be the canonical bin folder under cwd.
    EXPECT_EQ(read_file(mark()), fs::canonical(cwd / folder / "bin").string() + "\n--fullscreen\n");
  }
}

TEST_F(LibraryAuto, ProductRecordsThatAreNoPlainFilesReadAsMissing) {
  TempDir v1;
  game_files(v1.path(), "one ");
  publish(v1.path(), "demo", "Demo", "1.0");
  ASSERT_EQ(run({"--library-auto=demo", "--no-play"}).exit_code, 0);
  write_file(folder("demo") / "saves/slot.dat", "mine");

  // Without a readable .files.json the update by blobs checks every file by its hash;
  // without a readable .product.json the product counts as not installed and comes
  // from its archive again. Either way the run ends and the folder is whole.
  struct Case {
    const char* what;
    bool product_record;
    std::function<void(const fs::path& record)> place;
  };
  // A FIFO blocks any read until a writer appears. If the launcher read it, the run would hang,
  // and run_from's timeout would end it with 137.
  const auto pipe = [](const fs::path& r) { ASSERT_EQ(::mkfifo(r.c_str(), 0600), 0); };
  // A link to /dev/zero gives endless zero bytes to any reader.
  const auto zero = [](const fs::path& r) { fs::create_symlink("/dev/zero", r); };
  const Case cases[] = {
      {"the file list a pipe", false, pipe},
      {"the file list a link to /dev/zero", false, zero},
      {"both records pipes", true, pipe},
      {"both records links to /dev/zero", true, zero},
  };
  for (const auto& c : cases) {
    for (const char* name : {".files.json", ".product.json"}) {
      // The product record is replaced only in cases that set product_record.
      if (std::string(name) == ".product.json" && !c.product_record) continue;
      fs::remove(folder("demo") / name);
      c.place(folder("demo") / name);
    }
    const RunResult r = run_from(temp_.path(), "--dir=" + root().string(), {"--library-auto=demo", "--no-play"});
    EXPECT_EQ(r.exit_code, 0) << c.what << " (137: killed, the run hung)\n" << r.out << r.err;
    EXPECT_NE(r.out.find(", version 1.0\n"), std::string::npos) << c.what << "\n" << r.out;
    // symlink_status does not follow links, so this checks that .files.json is a real file again,
    // not the pipe or link.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder("demo") / ".files.json"))) << c.what;
    EXPECT_EQ(read_file(folder("demo") / "data/f3.pak"), "one 3") << c.what;
    EXPECT_EQ(read_file(folder("demo") / "saves/slot.dat"), "mine") << c.what;
  }
}

TEST_F(LibraryAuto, AccessCodeFromTheCommandLineUnchanged) {
  TempDir v1;
  game_files(v1.path(), "coded ");
  publish(v1.path(), "locked", "Locked", "1", true, false);
  RunResult r = run({"--library-auto=locked", "--no-play"});
  // No code given: exit 1, the message naming the product and version, and no folder created.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("[Library] Locked 1 not installed: This product needs an access code.\n"), std::string::npos)
      << r.out;
  EXPECT_FALSE(fs::exists(folder("locked")));

  // A code the host turns down reads as such, not as the host's status.
  r = run({"--library-auto=locked", "--no-play", "--code=k1"});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("[Library] Locked 1 not installed: The access code is wrong.\n"), std::string::npos) << r.out;
  r = run({"--library-auto=locked", "--no-play", "--code=k 1"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(read_file(folder("locked") / "data/f0.pak"), "coded 0");
}

// An update by blobs of a product behind the code: the host's refusal of a blob reads
// as the code's own text, and the installed version stays whole.
TEST_F(LibraryAuto, AnUpdateByBlobsRefusedForItsCodeSaysSo) {
  TempDir v1, v2;
  game_files(v1.path(), "coded ");
  // with_files defaults to true, so version 2 updates by blobs.
  publish(v1.path(), "locked", "Locked", "1", true);
  RunResult r = run({"--library-auto=locked", "--no-play", "--code=k 1"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  game_files(v2.path(), "coded 2 ");
  publish(v2.path(), "locked", "Locked", "2", true);
  const struct {
    const char* code;
    const char* text;
  } cases[] = {{"--code=k1", "The access code is wrong."}, {"--code=", "This product needs an access code."}};
  for (const auto& c : cases) {
    r = run({"--library-auto=locked", "--no-play", c.code});
    EXPECT_EQ(r.exit_code, 1) << c.code << "\n" << r.out;
    EXPECT_NE(r.out.find(std::string("[Library] Locked 2 not installed: ") + c.text + "\n"), std::string::npos)
        << c.code << "\n" << r.out;
    // After each refusal, version 1's data is unchanged.
    EXPECT_EQ(read_file(folder("locked") / "data/f0.pak"), "coded 0") << c.code;
  }
}

TEST_F(LibraryAuto, FailureLinesAndExitCodes) {
  TempDir v1;
  game_files(v1.path(), "x ");
  publish(v1.path(), "demo", "Demo", "1.0", false, false);

  // An unknown id still prints the list line, then names the id that is missing.
  RunResult r = run({"--library-auto=nothing"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "[Library] the list: 1 product(s) here: Demo 1.0\n[Library] no nothing in the list\n");
  r = run({"--library-auto="});
  EXPECT_EQ(r.exit_code, 1);
  // With an empty id the line has two spaces where the name would be.
  EXPECT_NE(r.out.find("[Library] no  in the list\n"), std::string::npos) << r.out;

  // The game's program is missing: installed, but it does not start.
  fs::remove(v1 / "bin/game.sh");
  // The program is gone from version 1.0 and the same version is republished. The install goes
  // ahead, but the start fails with exit 1.
  publish(v1.path(), "demo", "Demo", "1.0", false, false);
  r = run({"--library-auto=demo"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("[Library] " + (folder("demo") / "bin/game.sh").string() + " did not start: "), std::string::npos)
      << r.out;

  // An empty products object. The run must fail with a line that starts with "the list: " twice.
  write_file(site() / "library/products.json", R"({"products":{}})");
  r = run({"--library-auto=demo"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out.rfind("[Library] the list: the list: ", 0), 0u) << r.out;

  fs::remove(site() / "library/products.json");
  r = run({"--library-auto=demo"});
  EXPECT_EQ(r.exit_code, 1);
  // With no list at all, the only line names the list's full URL and the 404.
  EXPECT_EQ(r.out, "[Library] the list: https://127.0.0.2/library/products.json: the host said 404\n");
}

}  // namespace
