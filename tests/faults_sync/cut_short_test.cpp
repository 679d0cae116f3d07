// A headless install (--auto) of the build that holds the test deployment's key,
// killed while its downloads hang, then run again against a changed build: nothing
// of the killed sync's temporary files stays.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "install/standin_env.h"
#include "q472-host/file_host.h"
#include "q472-publish/publish.h"
#include "support/site_host.h"
#include "support/test_support.h"
#include "support/tls_fixture.h"

using namespace q472;

extern char** environ;

namespace {

namespace fs = std::filesystem;
using install_test::StandinEnv;
using testing_support::read_file;
using testing_support::write_file;

class CutShortSync : public ::testing::Test {
 protected:
  void SetUp() override {
    build_ = env_.root / "build";
    site_ = env_.root / "site";
    dir_ = env_.root / "Games" / "Q472";
    fs::create_directories(build_);
    fs::copy_file(testing_support::source_dir() / "tests" / "fixtures" / "install" / "Q472.exe", build_ / "Q472.exe");
    write_file(build_ / "data" / "big.bin", std::string(3'000'000, 'B'));  // a single blob
    for (int i = 0; i < 5; ++i)  // small files: one pack
      write_file(build_ / "data" / ("small" + std::to_string(i) + ".bin"), std::string(300'000, char('a' + i)));
    publish(1);

    // Blob bodies stop half-way while `stall_` is set; otherwise they are served whole.
    host_.server().Get("/blobs/([0-9a-f]+)", [this](const httplib::Request& req, httplib::Response& res) {
      auto body = std::make_shared<std::string>(read_file(site_ / "blobs" / req.matches[1].str()));
      res.set_content_provider(body->size(), "application/octet-stream",
                               [this, body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 while (stall_ && offset >= body->size() / 2) {
                                   if (released_) return false;
                                   std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                 }
                                 const std::size_t n = std::min<std::size_t>(length, 64 * 1024);
                                 return sink.write(body->data() + offset, n);
                               });
    });
    q472_host::mount_site(host_.server(), site_, {"", control_});
    host_.start();
  }
  void TearDown() override { released_ = true; }

  void publish(std::int64_t build) {
    q472_publish::GameOptions o;
    o.build_dir = build_;
    o.site_dir = site_;
    o.key_pem = testing_support::test_key_pem();
    o.build = build;
    o.name = "b" + std::to_string(build);
    auto m = q472_publish::publish_game(o);
    ASSERT_TRUE(m) << m.error();
  }

  std::vector<std::string> args() const {
    return {exe().string(), "--auto", "--no-play", "--dir=" + dir_.string(), "--host=" + host_.base_url()};
  }
  std::map<std::string, std::optional<std::string>> vars() const {
    auto v = env_.vars();
    v["CURL_CA_BUNDLE"] = testing_support::tls_files().ca.string();
    return v;
  }
  static fs::path exe() { return testing_support::launcher_variant("test"); }

  // The launcher started with args() and vars(), its output dropped; the caller waits
  // for it. 0 when it could not start.
  pid_t spawn_launcher() const {
    std::vector<std::string> env_text;
    std::map<std::string, std::string> all;
    for (char** e = environ; *e; ++e) {
      const std::string kv(*e);
      const auto eq = kv.find('=');
      if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : vars()) {
      if (v)
        all[k] = *v;
      else
        all.erase(k);
    }
    for (const auto& [k, v] : all) env_text.push_back(k + "=" + v);
    std::vector<char*> envp, argv;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    auto arg_text = args();
    for (auto& s : arg_text) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawn(&pid, exe().c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // The sync's temporary files that hold bytes, by name.
  std::vector<fs::path> temporary_files() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      std::error_code size_ec;
      if (it->path().extension() == ".part" && it->is_regular_file(size_ec) && it->file_size(size_ec) > 0)
        out.push_back(it->path());
    }
    return out;
  }

  StandinEnv env_;
  fs::path build_, site_, dir_;
  std::atomic<bool> stall_{false}, released_{false};
  std::shared_ptr<q472_host::HostControl> control_ = std::make_shared<q472_host::HostControl>();
  testing_support::HttpsServer host_;
};

TEST_F(CutShortSync, TheNextSyncRemovesTheKilledOnesTemporaryFiles) {
  stall_ = true;
  const pid_t pid = spawn_launcher();
  ASSERT_GT(pid, 0);

  // Wait until both a pack's and a single file's download hang half-way.
  auto both = [](const std::vector<fs::path>& files) {
    const auto packs = std::count_if(files.begin(), files.end(), [](const fs::path& p) {
      return p.filename().string().find("pack-") != std::string::npos;
    });
    return packs >= 1 && files.size() >= 2 && packs < static_cast<std::ptrdiff_t>(files.size());
  };
  std::vector<fs::path> left;
  for (int i = 0; i < 1500 && !both(left); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    left = temporary_files();
  }
  ::kill(pid, SIGKILL);  // the system lets go of its lock on the folder
  int status = 0;
  ::waitpid(pid, &status, 0);
  left = temporary_files();
  ASSERT_TRUE(both(left)) << "the downloads never hung half-way";

  // The next build changes every file, so none of the hanging downloads is wanted again.
  write_file(build_ / "data" / "big.bin", std::string(3'000'000, 'C'));
  for (int i = 0; i < 5; ++i)
    write_file(build_ / "data" / ("small" + std::to_string(i) + ".bin"), std::string(300'000, char('f' + i)));
  publish(2);
  stall_ = false;
  auto r = testing_support::run_program(exe(), args(), vars());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(read_file(dir_ / "data" / "big.bin"), std::string(3'000'000, 'C'));
  for (const auto& p : left) EXPECT_FALSE(fs::exists(p)) << "left behind: " << p;
  EXPECT_TRUE(temporary_files().empty());
  EXPECT_FALSE(fs::exists(dir_ / ".q472" / "tmp"));
}

// Two launchers on one folder: the second stops at once with the folder's name while
// the first hangs in its downloads, and the first then finishes a whole install.
TEST_F(CutShortSync, ASecondLauncherOnTheFolderStopsAndTheFirstFinishes) {
  stall_ = true;
  const pid_t first = spawn_launcher();
  ASSERT_GT(first, 0);
  for (int i = 0; i < 1500 && temporary_files().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(temporary_files().empty()) << "the first launcher never began its downloads";

  auto second = testing_support::run_program(exe(), args(), vars());
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.out, "[Launcher] another launcher is working on " + dir_.string() + ": try again once it is done\n")
      << second.err;

  stall_ = false;
  int status = 0;
  ASSERT_EQ(::waitpid(first, &status, 0), first);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(dir_ / "data" / "big.bin"), std::string(3'000'000, 'B'));
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(read_file(dir_ / "data" / ("small" + std::to_string(i) + ".bin")), std::string(300'000, char('a' + i)));
  EXPECT_TRUE(fs::exists(dir_ / ".q472" / "installed.json"));
  EXPECT_TRUE(temporary_files().empty());
}

}  // namespace
