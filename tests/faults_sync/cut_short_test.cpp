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
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "install/standin_env.h"
#include "q472-host/file_host.h"
#include "q472-publish/publish.h"
#include "support/site_host.h"
#include "support/strace_calls.h"
#include "support/test_support.h"
#include "support/tls_fixture.h"
#include "sync/download.h"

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

  // The launcher run through another program first (setpriv, strace): `before` is that
  // program's words, the launcher's own follow.
  testing_support::RunResult run_through(std::vector<std::string> before, const std::vector<std::string>& a) const {
    const fs::path program = before.front();
    before.push_back(exe().string());
    before.insert(before.end(), a.begin() + 1, a.end());
    auto v = vars();
    // LeakSanitizer cannot work under ptrace: a sanitized build traced by strace would
    // end in its fatal error instead of the launcher's own exit.
    const char* asan = std::getenv("ASAN_OPTIONS");
    v["ASAN_OPTIONS"] = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
    return testing_support::run_program(program, before, v);
  }
  static std::optional<fs::path> tool(const std::string& name) {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"})
      if (fs::exists(fs::path(dir) / name)) return fs::path(dir) / name;
    return std::nullopt;
  }
  // Waits until the launcher's downloads hang (a temporary file holds bytes).
  // Only a download's own file counts: the self-install's copy of the executable is a
  // temporary file with bytes too, gone again a moment later on a loaded machine.
  bool downloads_hang() const {
    const auto downloading = [&] {
      for (const fs::path& p : temporary_files())
        if (is_sync_temp_name(p.filename())) return true;
      return false;
    };
    for (int i = 0; i < 1500 && !downloading(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return downloading();
  }
  // A build that changes every file of the first one.
  void publish_second() {
    write_file(build_ / "data" / "big.bin", std::string(3'000'000, 'C'));
    for (int i = 0; i < 5; ++i)
      write_file(build_ / "data" / ("small" + std::to_string(i) + ".bin"), std::string(300'000, char('f' + i)));
    publish(2);
  }
  fs::path marker() const { return dir_ / ".q472" / "update-under-way"; }

  // The sync's temporary files that hold bytes, by name.
  std::vector<fs::path> temporary_files() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      std::error_code size_ec;
      // The marker's own temporary is written whole at once: it is no download.
      if (it->path().filename() == "update-under-way.part") continue;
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
  ASSERT_TRUE(downloads_hang()) << "the first launcher never began its downloads";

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

// A lock file left by a run as another user (mode 0644) still keeps a second launcher
// off: run as nobody, it stops with the busy text instead of working beside the first.
TEST_F(CutShortSync, ALockFileOfAnotherUserStillStopsASecondLauncher) {
  const auto setpriv = tool("setpriv");
  if (::geteuid() != 0 || !setpriv) GTEST_SKIP() << "needs root and setpriv to run as another user";
  fs::create_directories(dir_);
  for (fs::path p = dir_; p != env_.root.path().parent_path(); p = p.parent_path())
    fs::permissions(p, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  stall_ = true;
  const pid_t first = spawn_launcher();
  ASSERT_GT(first, 0);
  ASSERT_TRUE(downloads_hang()) << "the first launcher never began its downloads";
  const fs::path lock_file = dir_ / ".q472" / "launcher.lock";
  ASSERT_EQ(fs::status(lock_file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

  auto second = run_through({setpriv->string(), "--reuid=65534", "--regid=65534", "--clear-groups"}, args());
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.out, "[Launcher] another launcher is working on " + dir_.string() + ": try again once it is done\n")
      << second.err;

  stall_ = false;
  int status = 0;
  ASSERT_EQ(::waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Where no lock can be had at all (a folder in the lock file's place), the launcher
// stops before it touches anything and names the file.
TEST_F(CutShortSync, AFolderInPlaceOfTheLockFileStopsTheLauncher) {
  const fs::path lock_file = dir_ / ".q472" / "launcher.lock";
  fs::create_directories(lock_file);
  auto r = testing_support::run_program(exe(), args(), vars());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "[Launcher] cannot lock " + dir_.string() + ": its lock file " + lock_file.string() +
                       " cannot be used (Is a directory); move it away and try again\n")
      << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "data"));
  EXPECT_FALSE(fs::exists(dir_ / ".q472" / "installed.json"));
}

// An update killed part-way leaves its marker beside the old record: without the host
// the game is not started and the launcher says why; with the host the next sync
// finishes the update and takes the marker away.
TEST_F(CutShortSync, AKilledUpdateIsNotStartedWithoutTheHostAndFinishesWithIt) {
  auto installed = testing_support::run_program(exe(), args(), vars());
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  EXPECT_FALSE(fs::exists(marker()));

  publish_second();
  stall_ = true;
  const pid_t pid = spawn_launcher();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(downloads_hang()) << "the update never began its downloads";
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(fs::exists(marker()));
  EXPECT_NE(read_file(dir_ / ".q472" / "installed.json").find("\"b1\""), std::string::npos);

  // The host is down: nothing listens at this address in the test's own namespace.
  std::vector<std::string> offline = {exe().string(), "--auto", "--dir=" + dir_.string(), "--host=https://127.0.0.1:1"};
  auto refused = testing_support::run_program(exe(), offline, vars());
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.out.find("[Launcher] The last update did not finish: the game needs the update host to finish it "
                             "before it can start\n"),
            std::string::npos)
      << refused.out;
  EXPECT_FALSE(fs::exists(dir_ / "game-args.txt"));
  EXPECT_TRUE(fs::exists(marker()));

  stall_ = false;
  auto finished = testing_support::run_program(exe(), args(), vars());
  EXPECT_EQ(finished.exit_code, 0) << finished.out << finished.err;
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_EQ(read_file(dir_ / "data" / "big.bin"), std::string(3'000'000, 'C'));
}

// A game file or a record that did not reach the disk is no installed build: the sync
// fails with the file system's text for that file and the marker stays (its flush
// fails under strace's injection). The game file first: the run after it finds the
// files in place and only writes the record.
TEST_F(CutShortSync, ARecordThatDidNotReachTheDiskFailsTheSync) {
  const auto strace = tool("strace");
  if (!strace) GTEST_SKIP() << "needs strace";
  const fs::path record = dir_ / ".q472" / "installed.json";
  const struct {
    fs::path flushed;  // where the flush fails
    fs::path named;    // the file the failure names
  } cases[] = {{dir_ / "data" / "big.bin", dir_ / "data" / "big.bin"},
               {dir_ / ".q472" / "installed.json.part", record}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flushed.string());
    // In a sandbox that refuses the kernel's batched requests (io_uring), each flush is
    // a call that strace can fail.
    auto r = run_through({Q472_NO_URING, strace->string(), "-f", "-qq", "-o", "/dev/null", "-P", c.flushed.string(),
                          "-e", "trace=fsync,fdatasync", "-e", "inject=fsync,fdatasync:error=EIO", "--"},
                         args());
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("[Launcher] sync failed: Download failed (" + c.named.string() +
                         ": Input/output error). Try again.\n"),
              std::string::npos)
        << r.out << r.err;
    EXPECT_EQ(r.out.find("synced"), std::string::npos);
    EXPECT_FALSE(fs::exists(record));
    EXPECT_TRUE(fs::exists(marker()));
  }
}

// What the workers wrote is flushed before the record that names it is put in place:
// in the system calls of a real install, every game file placed is flushed (through
// its own descriptor, under its temporary or its final name) and so is the folder it
// was placed in, after it was placed, all before installed.json takes its name; no
// flush of the whole file system stands in for them.
TEST_F(CutShortSync, TheGamesFilesAreFlushedBeforeTheRecordTakesItsName) {
  const auto strace = tool("strace");
  if (!strace) GTEST_SKIP() << "needs strace";
  // Files in a folder of their own, beside the pack and the single blob.
  write_file(build_ / "data" / "maps" / "deep" / "one.map", std::string(50'000, 'm'));
  publish(1);
  const fs::path trace = env_.root / "calls.txt";
  // The kernel's batched requests (io_uring) are refused, so that every flush is a
  // call the trace shows; the batched form is checked on its own (FlushList tests).
  auto r = run_through({strace->string(), "-f", "-qq", "-y", "-s", "4096", "-o", trace.string(), "-e",
                        "trace=syncfs,sync,fsync,fdatasync,rename,renameat,renameat2,link,linkat,io_uring_setup",
                        "-e", "inject=io_uring_setup:error=ENOSYS", "--"},
                       args());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  const std::string data = (dir_ / ".q472").string() + "/";
  const std::string record = data + "installed.json";
  // The paths a rename or link names, in order: each joined to its folder handle.
  auto places = [](const std::string& line) {
    static const std::regex at(R"re((?:AT_FDCWD(?:<[^>]*>)?|\d+<([^>]*)>), "([^"]*)")re");
    std::vector<std::string> out;
    for (std::sregex_iterator it(line.begin(), line.end(), at), end; it != end; ++it) {
      const std::string name = (*it)[2];
      out.push_back(!name.empty() && name[0] != '/' && (*it)[1].matched ? std::string((*it)[1]) + "/" + name : name);
    }
    if (out.empty()) {  // rename("a", "b") and link("a", "b")
      static const std::regex plain(R"re("([^"]*)")re");
      for (std::sregex_iterator it(line.begin(), line.end(), plain), end; it != end; ++it) out.push_back((*it)[1]);
    }
    return out;
  };
  struct Placed {
    std::string from;
    long at = 0;
  };
  std::map<std::string, Placed> game_files;          // by final path
  std::map<std::string, std::vector<long>> flushed;  // path -> when each of its flushes ended well
  long recorded = -1, whole = -1;
  long n = 0;
  for (const std::string& line : testing_support::strace_calls(read_file(trace))) {
    ++n;
    if (line.find(" = -1") != std::string::npos || line.find(" = 0") == std::string::npos) continue;
    if (line.find("rename") != std::string::npos || line.find("link") != std::string::npos) {
      const auto named = places(line);
      if (named.size() < 2) continue;
      const std::string& to = named.back();
      if (to == record && recorded < 0) recorded = n;
      if (to.rfind(dir_.string() + "/", 0) == 0 && to.rfind(data, 0) != 0) game_files[to] = {named.front(), n};
      continue;
    }
    if (line.find("syncfs(") != std::string::npos || line.find(" sync(") != std::string::npos) whole = n;
    static const std::regex flush(R"re((?:fsync|fdatasync)\(\d+<([^>]*)>)re");
    std::smatch m;
    if (std::regex_search(line, m, flush)) flushed[m[1]].push_back(n);
  }
  ASSERT_GE(recorded, 0) << "installed.json never took its name";
  EXPECT_EQ(whole, -1) << "a flush of the whole file system";
  // A flush that ended between `from` and `to`.
  auto flushed_within = [&](const std::string& path, long from, long to) {
    const auto it = flushed.find(path);
    return it != flushed.end() &&
           std::any_of(it->second.begin(), it->second.end(), [&](long at) { return at > from && at < to; });
  };
  for (const char* game : {"Q472.exe", "data/big.bin", "data/small0.bin", "data/small1.bin", "data/small2.bin",
                           "data/small3.bin", "data/small4.bin", "data/maps/deep/one.map"})
    EXPECT_TRUE(game_files.count((dir_ / game).string())) << game << " was not placed";
  for (const auto& [to, placed] : game_files) {
    EXPECT_TRUE(flushed_within(to, placed.at, recorded) || flushed_within(placed.from, 0, recorded))
        << to << " was not flushed before the record";
    EXPECT_TRUE(flushed_within(fs::path(to).parent_path().string(), placed.at, recorded))
        << "the folder of " << to << " was not flushed after it was placed and before the record";
  }
  EXPECT_TRUE(flushed_within((dir_ / "data" / "maps").string(), 0, recorded)) << "a folder made for a file";
}

}  // namespace
