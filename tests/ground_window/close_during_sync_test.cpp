// The real window closed while its sync downloads: the process ends at once and cleanly
// (exit code 0; built with the sanitizers, no report and no leak), its download workers
// still in the middle of a transfer.
//
// The test deployment's file host is https://127.0.0.1:9, an address no test may take
// from the others: the test runs in a network namespace of its own (which needs root,
// as the hosts on port 443 do) and serves the host there.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

#include "config/config.h"
#include "support/gl_driver.h"
#include "support/site_host.h"
#include "window/xvfb.h"

using namespace q472;

namespace fs = std::filesystem;
using namespace testing_support;
using namespace xvfb_test;

namespace {

// A loopback of this thread's own, brought up; the threads and children it starts
// from now on share it. Gives the reason when the system refuses.
std::optional<std::string> own_loopback() {
  if (::unshare(CLONE_NEWNET) != 0) return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return std::string("socket: ") + std::strerror(errno);
  ifreq req{};
  std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
  const bool up = ::ioctl(fd, SIOCGIFFLAGS, &req) == 0 && ((req.ifr_flags |= IFF_UP | IFF_RUNNING), true) &&
                  ::ioctl(fd, SIOCSIFFLAGS, &req) == 0;
  const int err = errno;
  ::close(fd);
  if (!up) return std::string("bringing lo up: ") + std::strerror(err);
  return std::nullopt;
}

std::string random_bytes(std::size_t n) {
  std::mt19937_64 gen(472);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

}  // namespace

TEST(CloseDuringSync, TheProcessEndsAtOnceWithCode0) {
  const auto xvfb = find_program("Xvfb");
  const auto xdotool = find_program("xdotool");
  const auto import = find_program("import");
  const auto convert = find_program("convert");
  ASSERT_TRUE(xvfb && xdotool && import && convert) << "needs Xvfb, xdotool and ImageMagick (scripts/setup)";
  // The display server starts before this thread leaves the machine's network: inside a
  // network of its own it would not see the abstract sockets of the servers other test
  // programs run, so it could take a display number one of them holds and unlink that
  // server's socket file. The launcher reaches it through the socket file.
  TempDir xdir;
  XvfbServer server(*xvfb, xdir / "xvfb.log");
  ASSERT_FALSE(server.display().empty()) << read_file(xdir / "xvfb.log");
  if (auto refused = own_loopback()) GTEST_SKIP() << "no network namespace of its own: " << *refused;

  // The blobs trickle out, 16 KiB every 20 ms: the build takes minutes to download.
  std::atomic<int> blob_requests{0};
  auto stopping = std::make_shared<std::atomic<bool>>(false);
  fs::path site;
  SiteHost host(
      [&](httplib::Server& server) {
        server.Get(R"(/blobs/([0-9a-f]{64}))", [&, stopping](const httplib::Request& req, httplib::Response& res) {
          ++blob_requests;
          auto body = std::make_shared<std::string>(read_file(site / "blobs" / req.matches[1].str()));
          res.set_content_provider(body->size(), "application/octet-stream",
                                   [body, stopping](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     if (stopping->load()) return false;
                                     std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                     const std::size_t n = std::min<std::size_t>(length, 16 * 1024);
                                     return sink.write(body->data() + offset, n);
                                   });
        });
      },
      "127.0.0.1", 9);
  // The trickle stops before the host does, whatever ends the test.
  struct Stop {
    std::shared_ptr<std::atomic<bool>> flag;
    ~Stop() { flag->store(true); }
  } stop_trickle{stopping};
  site = host.site();
  host.publish({{"game.exe", "the game"}, {"data/world.pak", random_bytes(8'000'000)}});

  TempDir home;
  const fs::path folder = home / "Q472";
  fs::create_directories(data_dir(folder));
  write_file(data_dir(folder) / "launcher", "");
  const fs::path exe = folder / "Q472 Launcher.exe";
  fs::copy_file(launcher_variant("test"), exe);

  const std::map<std::string, std::optional<std::string>> xenv = {{"DISPLAY", server.display()}};
  // Built with the sanitizers, the launcher checks for leaks as it ends.
  Child launcher(exe, {"--mode=main"},
                 with_gl_driver({"DISPLAY=" + server.display(), "HOME=" + home.path().string(),
                                 "CURL_CA_BUNDLE=" + tls_files().ca.string()}),
                 home / "launcher.log");
  ASSERT_TRUE(launcher.started());
  auto window = launcher_window(*xdotool, launcher, xenv);
  ASSERT_TRUE(window) << "no window appeared";
  ASSERT_NE(*window, "ended") << read_file(home / "launcher.log");

  // The check verified the list and the sync's workers are inside their downloads.
  ASSERT_TRUE(wait_for([&]() -> std::optional<bool> {
    if (blob_requests.load() == 0) return std::nullopt;
    return true;
  })) << "no sync started; " << read_file(home / "launcher.log");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  // The close button of the window's own chrome: hovered first (it turns red), then
  // clicked.
  auto xdo = [&](std::vector<std::string> args) {
    args.insert(args.begin(), xdotool->string());
    return run_program(*xdotool, args, xenv);
  };
  xdo({"mousemove", "--window", *window, "1238", "22"});
  const fs::path shot = home / "hovered.png";
  // Screenshots are slow on a loaded machine: the wait is bounded by time, not tries.
  const auto hover_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  ASSERT_TRUE(wait_for([&]() -> std::optional<bool> {
    if (std::chrono::steady_clock::now() > hover_deadline) return false;
    if (run_program(*import, {import->string(), "-window", *window, shot.string()}, xenv).exit_code != 0)
      return std::nullopt;
    auto px = pixel_at(*convert, shot, 1238, 30);
    if (!px || !((*px)[0] > 120 && (*px)[1] < 80)) return std::nullopt;
    return true;
  }).value_or(false)) << "the close button never showed its hover face";
  ASSERT_EQ(launcher.poll(), std::nullopt) << "the launcher ended before the click: " << read_file(home / "launcher.log");

  // Pressed and released in separate frames, however slow the build.
  xdo({"mousedown", "1"});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  xdo({"mouseup", "1"});
  const auto clicked = std::chrono::steady_clock::now();
  std::optional<int> code;
  while (!(code = launcher.poll()) && std::chrono::steady_clock::now() - clicked < std::chrono::seconds(30))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - clicked);

  ASSERT_TRUE(code) << "the launcher still runs 30 s after its close button";
  EXPECT_EQ(*code, 0) << read_file(home / "launcher.log");
  // Nothing waits for the workers: the window's end is the process's end. A generous
  // bound, for loaded machines and sanitizer builds; it takes a few milliseconds.
  EXPECT_LT(took.count(), 3000) << "the process took " << took.count() << " ms to end";
  RecordProperty("exit_ms", static_cast<int>(took.count()));
  // The sanitizers write their reports to the launcher's output.
  EXPECT_EQ(read_file(home / "launcher.log").find("Sanitizer"), std::string::npos) << read_file(home / "launcher.log");
  // The sync was cut off in the middle: the build is not recorded as installed.
  EXPECT_FALSE(fs::exists(data_dir(folder) / "installed.json"));
}
