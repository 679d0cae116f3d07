// The main screen of the real launcher (test deployment) under Xvfb, against a file
// host on the test deployment's address, driven by clicks at the screen's rects:
// check, sync, PLAY; a damaged blob, RETRY and the repair from the gear; the
// launcher's own update and restart; and closing the window while that update runs.
// Screenshots go to <build>/window-screenshots/main-*.png.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "config/config.h"
#include "platform/file_hash.h"
#include "q472-host/file_host.h"
#include "support/site_host.h"
#include "support/tls_fixture.h"
#include "window/frame_fixture.h"
#include "window/xvfb.h"

using namespace q472;

namespace fs = std::filesystem;
using namespace testing_support;
using namespace xvfb_test;

namespace {

// The test deployment's file host lives at one fixed address; every test program that
// listens there takes this lock first.
class FileHostAddressLock {
 public:
  FileHostAddressLock() {
    fd_ = ::open("/tmp/q472-test-file-host-127.0.0.1-9.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~FileHostAddressLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
};

// The file host at https://127.0.0.1:9 serving a published build. One request path can
// be held back (after letting the first `pass` through) until release().
class FileHost {
 public:
  FileHost() : site_(dir_ / "site"), build_(dir_ / "build"), control_(std::make_shared<q472_host::HostControl>()) {
    trust_test_ca();
    fs::create_directories(site_);
    https_.server().set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::unique_lock lock(mutex_);
      if (!held_.empty() && req.path == held_ && seen_++ >= pass_) {
        ++waiting_;
        released_.wait_for(lock, std::chrono::seconds(60), [&] { return held_.empty(); });
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
    q472_host::mount_site(https_.server(), site_, {"", control_});
    https_.start("127.0.0.1", 9);
  }
  ~FileHost() {
    release();
    https_.stop();
  }
  q472_host::HostControl& control() { return *control_; }

  Manifest publish(const std::map<std::string, std::string>& files, q472_publish::GameOptions options = {}) {
    fs::remove_all(build_);
    fs::create_directories(build_);
    for (const auto& [path, bytes] : files) {
      fs::create_directories((build_ / path).parent_path());
      write_file(build_ / path, bytes);
    }
    options.build_dir = build_;
    options.site_dir = site_;
    options.key_pem = test_key_pem();
    options.pack_under = 0;  // every file its own blob
    auto m = q472_publish::publish_game(options);
    if (!m) throw std::runtime_error(m.error());
    return *m;
  }
  void hold(const std::string& path, int pass = 0) {
    std::lock_guard lock(mutex_);
    held_ = path;
    pass_ = pass;
    seen_ = 0;
  }
  int waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_.clear();
    }
    released_.notify_all();
  }

 private:
  FileHostAddressLock address_lock_;
  TempDir dir_;
  fs::path site_, build_;
  std::shared_ptr<q472_host::HostControl> control_;
  std::mutex mutex_;
  std::condition_variable released_;
  std::string held_;
  int pass_ = 0, seen_ = 0, waiting_ = 0;
  HttpsServer https_;  // last: stopped before the gate goes
};

std::string blob_path(const Sha256Digest& sha) { return "/blobs/" + sha.hex(); }

// A game that writes its arguments into the folder it was started in.
const std::string kGame = "#!/bin/sh\necho \"$@\" > played.txt\n";

std::map<std::string, std::string> game_files() {
  std::map<std::string, std::string> files = {{"Q472.exe", kGame}};
  for (int i = 0; i < 5; ++i) files["data/part" + std::to_string(i) + ".bin"] = std::string(1'500'000, char('a' + i));
  return files;
}

struct Tools {
  fs::path xvfb, xdotool, import, convert;
};
std::optional<Tools> find_tools() {
  auto xvfb = find_program("Xvfb"), xdotool = find_program("xdotool"), import = find_program("import"),
       convert = find_program("convert");
  if (!xvfb || !xdotool || !import || !convert) return std::nullopt;
  return Tools{*xvfb, *xdotool, *import, *convert};
}

// An installed launcher (the test deployment's) in its folder, its window open on Main.
class MainWindow {
 public:
  explicit MainWindow(const Tools& tools) : tools_(tools) {
    folder = home_ / "Q472";
    fs::create_directories(data_dir(folder));
    write_file(data_dir(folder) / "launcher", "");
    exe = folder / "Q472 Launcher.exe";
    fs::copy_file(launcher_variant("test"), exe);
  }
  // Opens the window; false (with the reason logged) when it did not appear.
  ::testing::AssertionResult open() {
    server_ = std::make_unique<XvfbServer>(tools_.xvfb, home_ / "xvfb.log");
    if (server_->display().empty()) return ::testing::AssertionFailure() << read_file(home_ / "xvfb.log");
    xenv_ = {{"DISPLAY", server_->display()}};
    const std::string h = home_.path().string();
    launcher = std::make_unique<Child>(exe, args, std::vector<std::string>{"DISPLAY=" + server_->display(),
                                                                           "HOME=" + h, "LOCALAPPDATA=" + h,
                                                                           "APPDATA=" + h, "USERPROFILE=" + h},
                                       home_ / "launcher.log");
    auto w = launcher_window(tools_.xdotool, *launcher, xenv_);
    if (!w || *w == "ended") return ::testing::AssertionFailure() << "no window: " << log();
    window_ = *w;
    return ::testing::AssertionSuccess();
  }
  std::string log() { return read_file(home_ / "launcher.log"); }

  fs::path shot(const std::string& name) {
    const fs::path dir = binary_dir() / "window-screenshots";
    fs::create_directories(dir);
    const fs::path to = dir / ("main-" + name + ".png");
    run_program(tools_.import, {tools_.import.string(), "-window", window_, to.string()}, xenv_);
    return to;
  }
  void click(int x, int y) {
    xdo({"mousemove", "--window", window_, std::to_string(x), std::to_string(y)});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    xdo({"click", "1"});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // How many pixels of a region look like the screen's red text.
  int red_pixels(const fs::path& png, int x, int y, int w, int h) {
    return count_pixels(tools_.convert, png, x, y, w, h,
                        [](int R, int G, int B) { return R > 150 && R - G > 70 && R - B > 90; });
  }
  void key(const std::string& k) {
    xdo({"key", "--window", window_, k});
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  // How many pixels of a region are light (text of any of the screen's colours).
  int light_pixels(const fs::path& png, int x, int y, int w, int h, int r_min = 150, int g_min = 0, int b_min = 0) {
    return count_pixels(tools_.convert, png, x, y, w, h,
                        [&](int R, int G, int B) { return R >= r_min && G >= g_min && B >= b_min; });
  }
  std::optional<std::array<int, 3>> pixel(const fs::path& png, int x, int y) {
    return pixel_at(tools_.convert, png, x, y);
  }
  const fs::path& convert() const { return tools_.convert; }

  fs::path folder, exe;
  std::vector<std::string> args = {"--mode=main"};
  std::unique_ptr<Child> launcher;

 private:
  void xdo(std::vector<std::string> a) {
    a.insert(a.begin(), tools_.xdotool.string());
    run_program(tools_.xdotool, a, xenv_);
  }
  Tools tools_;
  TempDir home_;
  std::unique_ptr<XvfbServer> server_;
  std::map<std::string, std::optional<std::string>> xenv_;
  std::string window_;
};

// The screen's places at 1280 x 720 (borderless: the gear left of the window buttons).
constexpr int kPlayX = 1080, kPlayY = 644;
constexpr int kGearX = 1126, kGearY = 40;
constexpr int kRepairX = 990, kRepairY = 149;
constexpr int kCloseX = 1238, kCloseY = 40;

// The width of a text as the screen lays it out at 1 pixel per point.
float text_width(const std::string& text, float size) {
  auto ctx = window_test::make_context();
  return layout_text(text, fw::kProportional, size, IM_COL32_WHITE, 0).extent.x;
}

// Where the status line's text lies, in columns from its left edge: its letters are
// the only light grey there (the embers are orange, PLAY begins further right).
std::optional<std::pair<int, int>> status_span(MainWindow& w, const fs::path& png) {
  return pixel_columns(w.convert(), png, 456, 612, 430, 24, [](int r, int g, int b) {
    return r >= 90 && g >= 80 && b >= 70 && r - b < 40;
  });
}

// Opens the gear, presses "Check and repair files" and waits until the status line is
// as wide as `text`; on failure, says what it saw.
::testing::AssertionResult repair_says(MainWindow& w, const std::string& text, const std::string& shot) {
  w.click(kGearX, kGearY);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  w.shot("settings");
  w.click(kRepairX, kRepairY);
  const float want = text_width(text, 17);
  std::string seen = "nothing";
  const bool said = wait_for([&]() -> std::optional<bool> {
                      const auto span = status_span(w, w.shot(shot));
                      if (!span) return std::nullopt;
                      seen = fmt::format("{}..{}", span->first, span->second);
                      return span->first <= 2 && std::abs(span->second + 1 - want) <= 3 ? std::optional(true)
                                                                                         : std::nullopt;
                    }, 100)
                        .value_or(false);
  if (said) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the status is not \"" << text << "\" (" << want << " wide): it spans "
                                       << seen
                                       << "; see main-" << shot << ".png";
}

bool exists_soon(const fs::path& p) {
  return wait_for([&]() -> std::optional<bool> { return fs::exists(p) ? std::optional(true) : std::nullopt; })
      .value_or(false);
}

// Presses PLAY until the game has left its mark (PLAY is enabled once the frame after
// the sync's end has been drawn).
bool play(MainWindow& w) {
  return wait_for([&]() -> std::optional<bool> {
           if (fs::exists(w.folder / "played.txt")) return true;
           w.click(kPlayX, kPlayY);
           return std::nullopt;
         },
                  100)
      .value_or(false);
}

}  // namespace

TEST(MainWindow, ChecksSyncsAndPlays) {
  auto tools = find_tools();
  if (!tools) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick";
  FileHost host;
  const Manifest m = host.publish(game_files());
  // One file is held back so the sync shows itself half done.
  const Entry& held = m.files.back();
  host.hold(blob_path(held.sha256));

  MainWindow w(*tools);
  ASSERT_TRUE(w.open());
  auto waiting = wait_for([&]() -> std::optional<bool> { return host.waiting() > 0 ? std::optional(true) : std::nullopt; });
  ASSERT_TRUE(waiting) << w.log();
  // The other files arrive; the bar shows them: filled at its start, empty at its end.
  std::optional<bool> partial = wait_for([&]() -> std::optional<bool> {
    const fs::path png = w.shot("syncing");
    auto start = w.pixel(png, 466, 654), end = w.pixel(png, 874, 654);
    if (!start || !end || *start == *end) return std::nullopt;
    return true;
  }, 200);
  EXPECT_TRUE(partial) << "no half-filled bar in main-syncing.png";

  host.release();
  ASSERT_TRUE(exists_soon(data_dir(w.folder) / "installed.json")) << w.log();
  w.shot("ready");
  ASSERT_TRUE(play(w)) << w.log();
  EXPECT_EQ(read_file(w.folder / "played.txt"), "--fullscreen\n");
  EXPECT_EQ(w.launcher->wait(), 0);
  EXPECT_EQ(*sha256_file(w.folder / held.path), held.sha256.hex());
}

// An update killed part-way (kill -9 while one blob is held back) leaves a folder
// with parts of two builds and the first build's record. Without the host the window
// offers no PLAY on it; with the host back the sync finishes it and PLAY works.
TEST(MainWindow, AKilledUpdateIsNotPlayableWithoutTheHost) {
  auto tools = find_tools();
  if (!tools) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick";
  std::map<std::string, std::string> second = game_files();
  for (int i = 0; i < 5; ++i) second["data/part" + std::to_string(i) + ".bin"] = std::string(1'500'000, char('k' + i));
  q472_publish::GameOptions build2;
  build2.build = 2;
  build2.name = "2";

  MainWindow w(*tools);
  const fs::path marker = data_dir(w.folder) / "update-under-way";
  {
    FileHost host;
    host.publish(game_files());
    ASSERT_TRUE(w.open());
    ASSERT_TRUE(exists_soon(data_dir(w.folder) / "installed.json")) << w.log();
    w.launcher->kill_hard();

    const Manifest m = host.publish(second, build2);
    host.hold(blob_path(m.files.back().sha256));
    ASSERT_TRUE(w.open());
    ASSERT_TRUE(wait_for([&]() -> std::optional<bool> {
      return host.waiting() > 0 ? std::optional(true) : std::nullopt;
    })) << w.log();
    w.launcher->kill_hard();
  }
  ASSERT_TRUE(fs::exists(marker));
  ASSERT_EQ(read_installed(w.folder)->build, 1);

  // No host: the check fails at once, and PLAY stays shut however often it is pressed.
  ASSERT_TRUE(w.open());
  for (int i = 0; i < 30; ++i) w.click(kPlayX, kPlayY);
  w.shot("unfinished");
  EXPECT_FALSE(fs::exists(w.folder / "played.txt"));
  EXPECT_FALSE(w.launcher->poll()) << "the window closed as after a start: " << w.log();
  w.launcher->kill_hard();

  FileHost host;
  host.publish(second, build2);
  ASSERT_TRUE(w.open());
  ASSERT_TRUE(play(w)) << w.log();
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(read_installed(w.folder)->build, 2);
}

TEST(MainWindow, ADamagedBlobOffersRetryAndTheGearRepairsSayingWhatItFound) {
  auto tools = find_tools();
  if (!tools) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick";
  FileHost host;
  const Manifest m = host.publish(game_files());
  const Entry& damaged = m.files.front();
  host.control().set_fault(blob_path(damaged.sha256), q472_host::Fault::corrupt());

  MainWindow w(*tools);
  ASSERT_TRUE(w.open());
  // Three attempts, then the sync's error in red at the status line.
  auto red = wait_for([&]() -> std::optional<bool> {
    if (host.control().hits(blob_path(damaged.sha256)) < 3) return std::nullopt;
    return w.red_pixels(w.shot("sync-failed"), 456, 612, 430, 24) > 20 ? std::optional(true) : std::nullopt;
  });
  ASSERT_TRUE(red) << "no red error text; see main-sync-failed.png\n" << w.log();
  EXPECT_FALSE(fs::exists(data_dir(w.folder) / "installed.json"));

  host.control().clear_faults();
  w.click(kPlayX, kPlayY);  // RETRY
  ASSERT_TRUE(exists_soon(data_dir(w.folder) / "installed.json")) << w.log();
  EXPECT_EQ(*sha256_file(w.folder / damaged.path), damaged.sha256.hex());
  auto no_red = wait_for([&]() -> std::optional<bool> {
    return w.red_pixels(w.shot("retried"), 456, 612, 430, 24) == 0 ? std::optional(true) : std::nullopt;
  });
  EXPECT_TRUE(no_red);

  // Nothing to repair: the status says so.
  ASSERT_TRUE(repair_says(w, "All 6 files are in place", "repair-nothing")) << w.log();

  // A file damaged on disk: the gear's "Check and repair files" fetches it again.
  const Entry& file = m.files.at(1);
  write_file(w.folder / file.path, "damaged on disk");
  const auto before = host.control().hits(blob_path(file.sha256));
  EXPECT_TRUE(repair_says(w, "Repaired 1 of 6 files", "repair-one")) << w.log();
  EXPECT_EQ(*sha256_file(w.folder / file.path), file.sha256.hex());
  EXPECT_GT(host.control().hits(blob_path(file.sha256)), before);

  ASSERT_TRUE(play(w)) << w.log();
  EXPECT_EQ(w.launcher->wait(), 0);
}

namespace {
// A newer "launcher" that only writes down the arguments it was started with.
std::string new_launcher(const fs::path& folder) {
  return "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (folder / "restarted.txt").string() + "'\n";
}
constexpr const char* kOffer = "Launcher update ready: 0.3.0";
int update_button_x() { return 456 + static_cast<int>(text_width(kOffer, 17)) + 14 + 24; }
constexpr int kUpdateY = 642 - 40 - 9;

// Publishes a build whose list offers the new launcher; the sync's own try at it fails
// once (the host answers 503), so the offer stays for the Update button.
// Clicks Update until the host sees the update's own request for the new launcher
// (the sync made the first); a click can be lost while a slow frame is drawn.
bool press_update(FileHost& host, MainWindow& w, const std::string& blob) {
  for (int i = 0; i < 10; ++i) {
    w.click(update_button_x(), kUpdateY);
    for (int k = 0; k < 40; ++k) {
      if (host.control().hits(blob) >= 2 || host.waiting() > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  return false;
}

Manifest publish_offer(FileHost& host, const MainWindow& w, const fs::path& scratch) {
  write_file(scratch / "new-launcher", new_launcher(w.folder));
  q472_publish::GameOptions o;
  o.launcher = scratch / "new-launcher";
  o.launcher_version = "0.3.0";
  Manifest m = host.publish(game_files(), o);
  host.control().set_fault(blob_path(m.launcher->sha256), q472_host::Fault::answer(503, 1));
  return m;
}
}  // namespace

TEST(MainWindow, UpdateReplacesTheLauncherAndStartsItAgain) {
  auto tools = find_tools();
  if (!tools) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick";
  FileHost host;
  TempDir scratch;
  MainWindow w(*tools);
  w.args = {"--mode=main", "--some-word"};
  const Manifest m = publish_offer(host, w, scratch.path());

  ASSERT_TRUE(w.open());
  ASSERT_TRUE(exists_soon(data_dir(w.folder) / "installed.json")) << w.log();
  EXPECT_EQ(host.control().hits(blob_path(m.launcher->sha256)), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  w.shot("update-offer");
  ASSERT_TRUE(press_update(host, w, blob_path(m.launcher->sha256))) << w.log();
  ASSERT_TRUE(exists_soon(w.folder / "restarted.txt")) << "no restart; see main-update-offer.png\n" << w.log();
  EXPECT_EQ(read_file(w.folder / "restarted.txt"), "--mode=main\n--some-word\n");
  EXPECT_EQ(*sha256_file(w.exe), m.launcher->sha256.hex());
  EXPECT_TRUE(fs::exists(w.folder / "Q472 Launcher.exe.old"));
  EXPECT_EQ(read_file(data_dir(w.folder) / "launcher_updated"), "0.3.0");
  EXPECT_EQ(w.launcher->wait(), 0);
}

TEST(MainWindow, ClosingDuringTheLauncherUpdateEndsTheProcess) {
  auto tools = find_tools();
  if (!tools) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick";
  FileHost host;
  TempDir scratch;
  MainWindow w(*tools);
  const Manifest m = publish_offer(host, w, scratch.path());
  host.hold(blob_path(m.launcher->sha256), 1);  // the Update's download never ends

  ASSERT_TRUE(w.open());
  ASSERT_TRUE(exists_soon(data_dir(w.folder) / "installed.json")) << w.log();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(press_update(host, w, blob_path(m.launcher->sha256))) << w.log();
  auto running = wait_for([&]() -> std::optional<bool> { return host.waiting() > 0 ? std::optional(true) : std::nullopt; });
  ASSERT_TRUE(running) << w.log();
  w.shot("updating");

  w.click(kCloseX, kCloseY);
  std::optional<int> code;
  for (int i = 0; i < 60 && !code; ++i) {  // about three seconds
    code = w.launcher->poll();
    if (!code) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(code) << "still running after the close button";
  EXPECT_EQ(*code, 0) << w.log();
  EXPECT_EQ(w.log().find("ERROR: AddressSanitizer"), std::string::npos) << w.log();
  EXPECT_EQ(read_file(w.exe), read_file(launcher_variant("test")));
}

// Without a host the check's long error wraps upward in its own area: nothing of it
// runs between the status area and PLAY, and it takes more than one line.
TEST(MainWindow, ALongStatusWrapsUpwardLeftOfPlay) {
  auto tools = find_tools();
  if (!tools) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick";
  FileHostAddressLock nobody_listens;
  MainWindow w(*tools);
  ASSERT_TRUE(w.open());
  auto failed = wait_for([&]() -> std::optional<fs::path> {
    const fs::path png = w.shot("long-status");
    // A second line above the first (the first's bottom is M - 8 = 634).
    if (w.light_pixels(png, 456, 596, 440, 16) < 30) return std::nullopt;
    return png;
  });
  ASSERT_TRUE(failed) << "no status of two lines; see main-long-status.png\n" << w.log();
  // The strip between the status area (to PLAY's left - 16) and PLAY stays clear.
  EXPECT_EQ(w.light_pixels(*failed, 905, 560, 14, 90), 0) << "the status runs under PLAY";
}

// Tab reaches PLAY with its mark in sight; Space plays.
TEST(MainWindow, TheKeyboardAlonePlays) {
  auto tools = find_tools();
  if (!tools) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick";
  FileHost host;
  host.publish(game_files());
  MainWindow w(*tools);
  ASSERT_TRUE(w.open());
  ASSERT_TRUE(exists_soon(data_dir(w.folder) / "installed.json")) << w.log();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Gear, minimise, close, then PLAY: Tab until the mark's top edge shows above PLAY.
  // Each Tab's frame is waited for: a shot of the frame before it would send one Tab
  // too many and Space to the control after PLAY.
  std::optional<fs::path> marked;
  std::string before = read_file(w.shot("keys-play-focus"));
  for (int i = 0; i < 8 && !marked; ++i) {
    w.key("Tab");
    const auto png = wait_for(
        [&]() -> std::optional<fs::path> {
          const fs::path p = w.shot("keys-play-focus");
          return read_file(p) != before ? std::optional(p) : std::nullopt;
        },
        100);
    if (!png) continue;
    before = read_file(*png);
    if (w.light_pixels(*png, 930, 596, 300, 3, 230, 190, 100) > 150) marked = *png;
  }
  ASSERT_TRUE(marked) << "no focus mark around PLAY; see main-keys-play-focus.png";
  w.key("space");
  ASSERT_TRUE(exists_soon(w.folder / "played.txt")) << w.log();
  EXPECT_EQ(w.launcher->wait(), 0);
}

// Escape closes the settings popup as the gear would; on the uninstall screen it is
// KEEP: back to the main screen, whose check then runs.
TEST(MainWindow, EscapeClosesTheSettingsAndKeepsOnTheUninstallScreen) {
  auto tools = find_tools();
  if (!tools) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick";
  FileHost host;
  host.publish(game_files());
  MainWindow w(*tools);
  w.args = {"--mode=uninstall"};
  ASSERT_TRUE(w.open());
  // Escape once the screen is drawn: its title lights the panel's top line.
  ASSERT_TRUE(wait_for([&]() -> std::optional<bool> {
    return w.light_pixels(w.shot("escape-uninstall"), 60, 322, 200, 18) > 30 ? std::optional(true) : std::nullopt;
  })) << "no uninstall screen; see main-escape-uninstall.png";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(host.control().hits("/manifest-windows.signed"), 0u) << "the uninstall screen asked for the list";
  w.key("Escape");
  // KEEP goes back to the main screen, whose check asks for the list.
  const auto kept = wait_for([&]() -> std::optional<bool> {
    return host.control().hits("/manifest-windows.signed") > 0 ? std::optional(true) : std::nullopt;
  });
  ASSERT_TRUE(kept) << "Escape did not keep; see main-escape-not-kept.png\n" << (w.shot("escape-not-kept"), w.log());
  ASSERT_TRUE(exists_soon(data_dir(w.folder) / "installed.json")) << w.log();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  const auto clear = w.pixel(w.shot("escape-clear"), 1100, 240);
  w.click(kGearX, kGearY);
  auto opened = wait_for([&]() -> std::optional<bool> {
    auto px = w.pixel(w.shot("escape-settings"), 1100, 240);
    return px && px != clear ? std::optional(true) : std::nullopt;
  });
  ASSERT_TRUE(opened) << "the settings did not open";
  w.key("Escape");
  auto closed = wait_for([&]() -> std::optional<bool> {
    auto px = w.pixel(w.shot("escape-settings-closed"), 1100, 240);
    return px && px == clear ? std::optional(true) : std::nullopt;
  });
  EXPECT_TRUE(closed) << "Escape left the settings open; see main-escape-settings-closed.png";
  EXPECT_FALSE(w.launcher->poll().has_value());
}

// While the sync fetches the launcher's own update, the offer's button does not answer:
// a restart then would cut the sync short.
TEST(MainWindow, UpdateDoesNotAnswerWhileTheSyncRuns) {
  auto tools = find_tools();
  if (!tools) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick";
  FileHost host;
  TempDir scratch;
  MainWindow w(*tools);
  const Manifest m = publish_offer(host, w, scratch.path());
  host.control().clear_faults();
  host.hold(blob_path(m.launcher->sha256));  // the sync's own download of it waits

  ASSERT_TRUE(w.open());
  auto waiting = wait_for([&]() -> std::optional<bool> { return host.waiting() > 0 ? std::optional(true) : std::nullopt; });
  ASSERT_TRUE(waiting) << w.log();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  w.shot("update-during-sync");
  for (int i = 0; i < 3; ++i) w.click(update_button_x(), kUpdateY);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The host counts a request once it is answered: only the sync's waits, unanswered.
  EXPECT_EQ(host.waiting(), 1) << "Update started a second download";
  EXPECT_EQ(host.control().hits(blob_path(m.launcher->sha256)), 0u);
  EXPECT_FALSE(fs::exists(w.folder / "restarted.txt"));
  host.release();
  ASSERT_TRUE(exists_soon(data_dir(w.folder) / "installed.json")) << w.log();
}

// Nothing installed and no host at the start: RETRY asks again once the host is up,
// and the sync follows as at the start.
TEST(MainWindow, RetryAfterAFailedCheckInstallsOnceTheHostIsUp) {
  auto tools = find_tools();
  if (!tools) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick";
  trust_test_ca();  // the launcher starts before the host: it needs the test CA from the start
  MainWindow w(*tools);
  {
    FileHostAddressLock nobody_listens;
    ASSERT_TRUE(w.open());
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    w.shot("retry-check-failed");
    w.click(kPlayX, kPlayY);  // RETRY while the host is still down: fails again
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  }
  FileHost host;
  host.publish(game_files());
  // RETRY, and again only when the list was not asked for within a few seconds: the
  // sync follows by itself on loopback in a moment, and a click after it would land
  // on the PLAY that its end brings.
  auto last_click = std::chrono::steady_clock::now() - std::chrono::seconds(10);
  auto installed = wait_for([&]() -> std::optional<bool> {
    if (fs::exists(data_dir(w.folder) / "installed.json")) return true;
    if (host.control().hits("/manifest-windows.signed") == 0 &&
        std::chrono::steady_clock::now() - last_click > std::chrono::seconds(4)) {
      w.click(kPlayX, kPlayY);
      last_click = std::chrono::steady_clock::now();
    }
    return std::nullopt;
  }, 1200);
  w.shot("retry-after");
  ASSERT_TRUE(installed) << "RETRY did not install; see main-retry-after.png\n" << w.log();
  EXPECT_GE(host.control().hits("/manifest-windows.signed"), 1u);
  w.shot("retry-installed");
  ASSERT_TRUE(play(w)) << w.log();
  EXPECT_EQ(w.launcher->wait(), 0);
}
