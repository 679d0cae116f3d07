// The headless install (--auto) of the build that holds the test deployment's key,
// against a file host on loopback serving a published test game.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <thread>

#include "install/install.h"
#include "install/standin_env.h"
#include "platform/file_hash.h"
#include "q472-host/file_host.h"
#include "q472-publish/publish.h"
#include "support/site_host.h"
#include "support/test_support.h"
#include "support/tls_fixture.h"

using namespace q472;

namespace {

namespace fs = std::filesystem;
using install_test::lines_of;
using install_test::StandinEnv;
using testing_support::read_file;
using testing_support::write_file;

// A published game on an HTTPS file host, and a player's folders with the stand-ins.
class TestKeyAuto : public ::testing::Test {
 protected:
  void SetUp() override {
    build_ = env_.root / "build";
    site_ = env_.root / "site";
    dir_ = env_.root / "Games" / "Q472";
    fs::create_directories(build_);
    fs::copy_file(testing_support::source_dir() / "tests" / "fixtures" / "install" / "Q472.exe", build_ / "Q472.exe");
    write_file(build_ / "data" / "level1.bin", std::string(200000, 'L'));
    write_file(build_ / "data" / "notes.txt", "first build\n");
    publish(1);
    q472_host::mount_site(host_.server(), site_, {"", control_});
    host_.start();
  }

  void publish(std::int64_t build, std::optional<fs::path> launcher = std::nullopt) {
    q472_publish::GameOptions o;
    o.launcher = launcher;
    o.launcher_version = "launcher of build " + std::to_string(build);
    o.build_dir = build_;
    o.site_dir = site_;
    o.key_pem = testing_support::test_key_pem();
    o.build = build;
    o.name = "b" + std::to_string(build);
    auto m = q472_publish::publish_game(o);
    ASSERT_TRUE(m) << m.error();
    files_ = m->files.size();
  }

  testing_support::RunResult run(std::vector<std::string> args, std::string host = "", fs::path program = {}) {
    if (host.empty()) host = host_.base_url();
    if (program.empty()) program = exe();
    args.insert(args.begin(), {program.string(), "--auto", "--dir=" + dir_.string(), "--host=" + host});
    auto vars = env_.vars();
    vars["CURL_CA_BUNDLE"] = testing_support::tls_files().ca.string();
    return testing_support::run_program(program, args, vars);
  }

  static fs::path exe() { return testing_support::launcher_variant("test"); }

  // The run as a player's script would start it: from `cwd`, with `dir_arg` as given, and
  // killed by `timeout` should it hang (exit 137).
  testing_support::RunResult run_from(const fs::path& cwd, const std::string& dir_arg,
                                      const std::vector<std::string>& extra) {
    std::vector<std::string> args{"timeout", "-s", "KILL", "120", exe().string(), "--auto", dir_arg,
                                  "--host=" + host_.base_url()};
    args.insert(args.end(), extra.begin(), extra.end());
    auto vars = env_.vars();
    vars["CURL_CA_BUNDLE"] = testing_support::tls_files().ca.string();
    return testing_support::run_program("/usr/bin/timeout", args, vars, cwd);
  }

  std::string build_line(std::int64_t build) const {
    return "[Launcher] build b" + std::to_string(build) + " (" + std::to_string(build) + "): " +
           std::to_string(files_) + " file(s)\n";
  }

  // The game does not report back to the launcher; wait for what it leaves behind.
  std::optional<std::string> wait_for_game() const {
    const fs::path args = dir_ / "game-args.txt";
    for (int i = 0; i < 3000 && !fs::exists(args); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!fs::exists(args)) return std::nullopt;
    return read_file(args);
  }

  StandinEnv env_;
  fs::path build_, site_, dir_;
  std::size_t files_ = 0;
  std::shared_ptr<q472_host::HostControl> control_ = std::make_shared<q472_host::HostControl>();
  testing_support::HttpsServer host_;
};

TEST_F(TestKeyAuto, InstallsSyncsThenStartsTheGameOnTheNextRun) {
  // First run: installs the launcher, fetches every file, and --no-play ends before
  // the offline setting and the game.
  auto first = run({"--no-play", "--offline"});
  const std::uint64_t bytes = fs::file_size(build_ / "Q472.exe") + 200000 + 12;
  EXPECT_EQ(first.out, "[Launcher] installed: " + (dir_ / "Q472 Launcher.exe").string() + "\n" + build_line(1) +
                           "[Launcher] synced: 3 file(s), " + std::to_string(bytes) + " byte(s) fetched\n")
      << first.err;
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_EQ(read_file(dir_ / "data" / "notes.txt"), "first build\n");
  EXPECT_FALSE(fs::exists(dir_ / ".q472" / "launcher.json"));
  EXPECT_FALSE(fs::exists(dir_ / "game-args.txt"));
  EXPECT_EQ(env_.value_names().size(), 7u);

  // A downloaded file carries no execute permission here; the player's system would
  // run a Windows game as it is.
  fs::permissions(dir_ / "Q472.exe", fs::perms::owner_exec, fs::perm_options::add);

  // Second run: the marker is found, nothing is fetched, the game gets --fullscreen
  // and the words of --game-args=. A host given with a trailing "/" still works.
  auto second = run({"--offline", "--game-args=  -windowed\t--level  two "}, host_.base_url() + "/");
  EXPECT_EQ(second.out, build_line(1) + "[Launcher] synced: 0 file(s), 0 byte(s) fetched\n" +
                            "[Launcher] Play: Q472.exe started\n")
      << second.err;
  EXPECT_EQ(second.exit_code, 0);
  auto args = wait_for_game();
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, "--fullscreen\n-windowed\n--level\ntwo\n");
  EXPECT_EQ(read_file(dir_ / "game-cwd.txt"), fs::canonical(dir_).string() + "\n");
  EXPECT_EQ(read_file(dir_ / ".q472" / "launcher.json"), R"({"offline":true})");
  EXPECT_EQ(env_.calls_of("powershell").size(), 2u);  // installed once only
}

TEST_F(TestKeyAuto, RelativeAndEmptyInstallFolderStartTheGame) {
  // The game runs in its folder; its program must still be the one in the install
  // folder named from where the launcher was started.
  for (const std::string dir : {"rel/Q472", ""}) {
    const fs::path cwd = env_.root / ("work" + std::to_string(dir.size()));
    fs::create_directories(cwd);
    const auto r = run_from(cwd, "--dir=" + dir, {"--game-args=-w"});
    const auto lines = lines_of(r.out);
    ASSERT_FALSE(lines.empty()) << r.err;
    EXPECT_EQ(lines.back(), "[Launcher] Play: Q472.exe started") << "--dir=" << dir << "\n" << r.out;
    EXPECT_EQ(r.exit_code, 0);
    const fs::path args = cwd / dir / "game-args.txt";
    for (int i = 0; i < 3000 && !fs::exists(args); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(args)) << "--dir=" << dir;
    EXPECT_EQ(read_file(args), "--fullscreen\n-w\n");
    EXPECT_EQ(read_file(cwd / dir / "game-cwd.txt"), fs::canonical(cwd / dir).string() + "\n");
  }
}

TEST_F(TestKeyAuto, InstalledStateThatIsNoPlainFileReadsAsMissing) {
  ASSERT_EQ(run({"--no-play"}).exit_code, 0);
  const fs::path installed = dir_ / ".q472" / "installed.json";
  const auto expected = build_line(1) + "[Launcher] synced: 0 file(s), 0 byte(s) fetched\n";
  struct Case {
    const char* what;
    std::function<void()> place;
  };
  const Case cases[] = {
      {"a pipe with no writer", [&] { ASSERT_EQ(::mkfifo(installed.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", installed); }},
  };
  for (const auto& c : cases) {
    fs::remove(installed);
    c.place();
    // Every file is checked by its hash again and nothing is fetched; the state is a
    // plain file afterwards.
    const auto r = run_from(env_.root.path(), "--dir=" + dir_.string(), {"--no-play"});
    EXPECT_EQ(r.out, expected) << c.what << " (137: killed, the run hung)\n" << r.err;
    EXPECT_EQ(r.exit_code, 0) << c.what;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(installed))) << c.what;
  }
}

TEST_F(TestKeyAuto, GameThatCannotStartEndsWithItsError) {
  // A game whose program the system cannot run: its interpreter does not exist.
  write_file(build_ / "Q472.exe", "#!/nonexistent/q472-interpreter\n");
  publish(2);
  auto r = run({"--game-args= \t "});
  const auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[3], "[Launcher] the game did not start: No such file or directory");
  EXPECT_EQ(r.exit_code, 1);
}

TEST_F(TestKeyAuto, SyncErrorStartsNothing) {
  ASSERT_EQ(run({"--no-play"}).exit_code, 0);
  fs::permissions(dir_ / "Q472.exe", fs::perms::owner_exec, fs::perm_options::add);
  // A new build whose blobs the host has lost.
  write_file(build_ / "data" / "notes.txt", "second build\n");
  publish(2);
  fs::remove_all(site_ / "blobs");

  auto r = run({"--offline"});
  const auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[0] + "\n", build_line(2));
  EXPECT_EQ(lines[1].rfind("[Launcher] sync failed: ", 0), 0u) << lines[1];
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_FALSE(fs::exists(dir_ / ".q472" / "launcher.json"));
  EXPECT_FALSE(fs::exists(dir_ / "game-args.txt"));
  EXPECT_EQ(read_file(dir_ / "data" / "notes.txt"), "first build\n");
}

// A host that serves an older, validly signed list after a newer one: the list is
// refused before any blob is asked for, its launcher row is not applied, and the
// installed build stays whole and playable. The installed launcher runs these: only an
// installed launcher replaces itself.
TEST_F(TestKeyAuto, AnOlderSignedListIsRefusedAndTheInstalledBuildStays) {
  ASSERT_EQ(run({"--no-play"}).exit_code, 0);
  const fs::path installed = dir_ / "Q472 Launcher.exe";
  const auto launcher_sha = sha256_file(installed);  // compared by hash: a binary says little in a failure
  ASSERT_TRUE(launcher_sha);
  fs::permissions(dir_ / "Q472.exe", fs::perms::owner_exec, fs::perm_options::add);

  write_file(build_ / "data" / "notes.txt", "fifth build\n");
  publish(5, installed);  // its launcher row is the installed launcher itself
  auto fifth = run({"--no-play"}, "", installed);
  ASSERT_EQ(fifth.exit_code, 0) << fifth.out << fifth.err;
  EXPECT_EQ(read_installed(dir_)->build, 5);

  const fs::path old_launcher = env_.root / "old-launcher";
  write_file(old_launcher, "#!/bin/sh\necho the launcher of build 3\n");
  write_file(build_ / "data" / "notes.txt", "third build\n");
  publish(3, old_launcher);
  const std::uint64_t hits = control_->total_hits();
  auto refused = run({}, "", installed);
  EXPECT_EQ(refused.out, "[Launcher] the download list is build 3, older than the installed build 5: not installed\n")
      << refused.err;
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(control_->total_hits(), hits + 1);  // the list alone
  EXPECT_EQ(sha256_file(installed), launcher_sha);
  EXPECT_FALSE(fs::exists(dir_ / "Q472 Launcher.exe.old"));
  EXPECT_FALSE(fs::exists(dir_ / "Q472 Launcher.exe.new"));
  EXPECT_EQ(read_installed(dir_)->build, 5);
  EXPECT_EQ(read_file(dir_ / "data" / "notes.txt"), "fifth build\n");
  EXPECT_FALSE(fs::exists(dir_ / "game-args.txt"));

  // Build 5 once more: nothing to fetch, and the installed game starts.
  write_file(build_ / "data" / "notes.txt", "fifth build\n");
  publish(5, installed);
  auto again = run({}, "", installed);
  EXPECT_EQ(again.out, build_line(5) + "[Launcher] synced: 0 file(s), 0 byte(s) fetched\n" +
                           "[Launcher] Play: Q472.exe started\n")
      << again.err;
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_TRUE(wait_for_game());
  EXPECT_EQ(sha256_file(installed), launcher_sha);
}

TEST_F(TestKeyAuto, ListFailuresEndTheRunAfterTheInstall) {
  // The key is there, but no host answers.
  auto r = run({}, "https://127.0.0.1:1");
  const auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[0].rfind("[Launcher] installed: ", 0), 0u);
  EXPECT_EQ(lines[1].rfind("[Launcher] the host: ", 0), 0u) << lines[1];
  EXPECT_EQ(r.exit_code, 1);

  // A list whose signature does not verify is refused.
  write_file(site_ / "manifest-windows.signed", std::string(128, '0') + "\n{}");
  auto refused = run({});
  EXPECT_EQ(refused.out, "[Launcher] The download list is not signed by Q472: not installed.\n");
  EXPECT_EQ(refused.exit_code, 1);
}

}  // namespace
