// The library screen in the real executable under Xvfb, against the library host of
// its test deployment (127.0.0.2, port 443), driven by clicks and typing at the
// screen's rects: install with its bar then play, the access code, uninstall from the
// gear, the agreement dialog, an update by blobs after a re-ask on focus, and the
// launcher's own update from the list with its restart. Screenshots go to
// <build>/window-screenshots/library-*.png.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "config/config.h"
#include "platform/file_hash.h"
#include "q472-host/library_host.h"
#include "q472-publish/product.h"
#include "support/test_support.h"
#include "support/tls_fixture.h"
#include "window/xvfb.h"

using namespace q472;

namespace {

namespace fs = std::filesystem;
using namespace xvfb_test;
using testing_support::read_file;
using testing_support::write_file;
using testing_support::RunResult;

struct Logged {
  std::string path;
  std::string code;  // the x-q472-code header, "-" when absent
};

class LibraryWindow : public ::testing::Test {
 protected:
  static constexpr const char* kHost = "127.0.0.2";
  static constexpr const char* kCode = "CODE-7";

  void SetUp() override {
    xvfb_ = find_program("Xvfb");
    xdotool_ = find_program("xdotool");
    import_ = find_program("import");
    convert_ = find_program("convert");
    if (!xvfb_ || !xdotool_ || !import_ || !convert_) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick";
    testing_support::trust_test_ca();
    fs::create_directories(site() / "library");
    auto& s = server_.server();
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mutex_);
      log_.push_back({req.path, req.has_header("x-q472-code") ? req.get_header_value("x-q472-code") : "-"});
      return httplib::Server::HandlerResponse::Unhandled;
    });
    // An archive held halfway while the test looks at the bar.
    s.Get(R"(/library/held/(.+\.zip))", [this](const httplib::Request& req, httplib::Response& res) {
      const fs::path file = site() / "library" / "held" / req.matches[1].str();
      auto body = std::make_shared<std::string>(read_file(file));
      res.set_content_provider(body->size(), "application/zip",
                               [this, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 const std::size_t half = body->size() / 2;
                                 if (offset < half) return sink.write(body->data(), half);
                                 std::unique_lock lock(mutex_);
                                 released_cv_.wait_for(lock, std::chrono::seconds(120), [&] { return released_; });
                                 lock.unlock();
                                 return sink.write(body->data() + offset, body->size() - offset);
                               });
    });
    q472_host::mount_library_host(s, {site(), kCode});
    // Port 443 of this address is shared with other suites: wait for it to be free.
    for (int i = 0; i < 240; ++i) {
      try {
        server_.start(kHost, 443);
        started_ = true;
        break;
      } catch (const std::exception&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
    }
    ASSERT_TRUE(started_) << "port 443 of " << kHost << " stayed busy";
    x_ = std::make_unique<XvfbServer>(*xvfb_, temp_ / "xvfb.log");
    ASSERT_FALSE(x_->display().empty()) << read_file(temp_ / "xvfb.log");
    // The launcher replaces its own executable in one test: every test runs a copy.
    exe_ = temp_ / "bin" / "Q472 Launcher";
    fs::create_directories(exe_.parent_path());
    fs::copy_file(testing_support::launcher_variant("test"), exe_);
  }

  void TearDown() override {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_cv_.notify_all();
    launcher_.reset();
    if (started_) server_.stop();
  }

  fs::path site() const { return temp_ / "site"; }
  fs::path root() const { return temp_ / "root"; }
  fs::path folder(const std::string& id) const { return root() / "products" / id; }
  fs::path mark() const { return temp_ / "played.txt"; }
  fs::path shots() const {
    const fs::path p = testing_support::binary_dir() / "window-screenshots";
    fs::create_directories(p);
    return p;
  }

  // A game whose program notes where it ran and with which arguments.
  fs::path game(const std::string& name, int files, const std::string& content) {
    const fs::path dir = temp_ / "games" / name;
    write_file(dir / "bin/game.sh",
               "#!/bin/sh\n{ pwd; echo \"$@\"; } > \"$Q472_TEST_MARK.part\"\nmv \"$Q472_TEST_MARK.part\" \"$Q472_TEST_MARK\"\n");
    for (int i = 0; i < files; ++i) write_file(dir / ("data/f" + std::to_string(i) + ".pak"), content + std::to_string(i));
    return dir;
  }
  void publish(const fs::path& from, const std::string& id, const std::string& game_id, const std::string& version,
               bool needs_code = false) {
    q472_publish::ProductSpec spec;
    spec.id = id;
    spec.name = "Game " + id;
    spec.game = game_id;
    spec.version = version;
    spec.exe = "bin/game.sh";
    spec.needs_code = needs_code;
    spec.base_url = std::string("https://") + kHost;
    spec.notes = "A product of the window tests.";
    auto row = q472_publish::publish_product(from, site(), spec);
    ASSERT_TRUE(row) << row.error();
  }

  void open_launcher() {
    const std::string home = (temp_ / "home").string();
    fs::create_directories(home);
    const char* path = std::getenv("PATH");
    launcher_ = std::make_unique<Child>(
        exe_, std::vector<std::string>{"--dir=" + root().string()},
        std::vector<std::string>{"DISPLAY=" + x_->display(), "HOME=" + home, "LOCALAPPDATA=" + home,
                                 "APPDATA=" + home, "USERPROFILE=" + home,
                                 "CURL_CA_BUNDLE=" + testing_support::tls_files().ca.string(),
                                 "PATH=" + (testing_support::source_dir() / "tools/standins").string() + ":" +
                                     (path ? path : "/usr/bin:/bin"),
                                 "Q472_STANDIN_LOG=" + (temp_ / "standins.log").string(),
                                 "Q472_TEST_MARK=" + mark().string()},
        temp_ / "launcher.log");
    ASSERT_TRUE(launcher_->started());
    auto window = launcher_window(*xdotool_, *launcher_, xenv());
    ASSERT_TRUE(window) << "no window appeared";
    ASSERT_NE(*window, "ended") << read_file(temp_ / "launcher.log");
    window_ = *window;
    // The list has been asked for and the frames run (the selected tab's gold bar shows
    // after the fade-in); the next frames take the list.
    ASSERT_TRUE(wait_for([&]() -> std::optional<bool> {
      if (count("/library/products.json") == 0) return std::nullopt;
      auto px = pixel(shots() / "library-open.png", 66, 93);
      if (!px || (*px)[0] < 150) return std::nullopt;
      return true;
    }, 200)) << "the library never showed its list";
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
  }

  // A pixel once it has stopped changing (the key art may still be on its way in on a
  // loaded machine): the same in two shots half a second apart.
  std::optional<std::array<int, 3>> settled_pixel(const std::string& name, int x, int y) {
    auto last = pixel(shots() / name, x, y);
    return wait_for([&]() -> std::optional<std::array<int, 3>> {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      auto now = pixel(shots() / name, x, y);
      if (!now || now != last) {
        last = now;
        return std::nullopt;
      }
      return now;
    }, 60);
  }

  std::map<std::string, std::optional<std::string>> xenv() const { return {{"DISPLAY", x_->display()}}; }
  RunResult xdo(std::vector<std::string> args) {
    args.insert(args.begin(), xdotool_->string());
    return testing_support::run_program(*xdotool_, args, xenv());
  }
  void click(int x, int y) {
    xdo({"mousemove", "--window", window_, std::to_string(x), std::to_string(y)});
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    xdo({"click", "1"});
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  bool shot(const fs::path& to) {
    return testing_support::run_program(*import_, {import_->string(), "-window", window_, to.string()}, xenv())
               .exit_code == 0;
  }
  std::optional<std::array<int, 3>> pixel(const fs::path& png, int x, int y) {
    if (!shot(png)) return std::nullopt;
    return pixel_at(*convert_, png, x, y);
  }

  std::size_t count(const std::string& prefix) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& r : log_) n += r.path.rfind(prefix, 0) == 0;
    return n;
  }
  std::vector<Logged> requests() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_cv_.notify_all();
  }

  // The screen's rects at 1 pixel per point in a 1280 x 720 window.
  static constexpr int kButtonX = 1090, kButtonY = 650;       // INSTALL / PLAY / UPDATE
  static int tab_x(int i) { return 24 + 96 * i + 42; }          // tabs, y 48
  static constexpr int kGearX = 1126, kGearY = 48;
  static constexpr int kUninstallX = 990, kUninstallY = 159;   // in the gear's popup
  static constexpr int kCodeX = 236, kCodeY = 674;             // the access-code field
  static constexpr int kCloseX = 350, kCloseY = 615;           // the agreement's close button

  testing_support::TempDir temp_;
  testing_support::HttpsServer server_;
  bool started_ = false;
  std::optional<fs::path> xvfb_, xdotool_, import_, convert_;
  std::unique_ptr<XvfbServer> x_;
  std::unique_ptr<Child> launcher_;
  std::string window_;
  fs::path exe_;
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  std::vector<Logged> log_;
};


TEST_F(LibraryWindow, InstallShowsTheBarThenPlayStartsTheGameAndTheWindowStays) {
  publish(game("held", 3, std::string(400000, 'h')), "held", "q472", "1.0");
  open_launcher();
  const auto before = pixel(shots() / "library-before-install.png", 400, 660);
  ASSERT_TRUE(before);
  click(kButtonX, kButtonY);
  // Halfway: the bar with its fill shows while the job runs.
  const auto during = wait_for([&]() -> std::optional<std::array<int, 3>> {
    auto px = pixel(shots() / "library-installing.png", 400, 660);
    if (!px || *px == *before) return std::nullopt;
    return px;
  });
  EXPECT_TRUE(during) << "no bar during the job; see library-installing.png";
  EXPECT_FALSE(fs::exists(folder("held") / ".product.json"));
  release();
  // Every file is flushed before the record: on a loaded disk that can take a while.
  ASSERT_TRUE(wait_for([&]() -> std::optional<bool> {
    if (!fs::exists(folder("held") / ".product.json")) return std::nullopt;
    return true;
  }, 2400)) << read_file(temp_ / "launcher.log");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  shot(shots() / "library-installed.png");
  click(kButtonX, kButtonY);  // PLAY
  ASSERT_TRUE(wait_for([&]() -> std::optional<bool> {
    if (!fs::exists(mark())) return std::nullopt;
    return true;
  })) << read_file(temp_ / "launcher.log");
  const std::string played = read_file(mark());
  EXPECT_NE(played.find((folder("held") / "bin").string()), std::string::npos) << played;
  EXPECT_NE(played.find("--fullscreen"), std::string::npos) << played;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(launcher_->poll()) << "the window closed after PLAY";
  shot(shots() / "library-started.png");
}

TEST_F(LibraryWindow, CodeProductStaysDisabledUntilACodeIsTypedAndInstallsWithIt) {
  publish(game("open", 2, "o"), "open", "q472", "1.0");
  publish(game("beta", 2, "b"), "beta", "beta", "0.9", true);
  open_launcher();
  click(tab_x(1), 48);
  click(kButtonX, kButtonY);  // disabled: nothing is asked for
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(count("/library/beta/0.9.zip"), 0u);
  shot(shots() / "library-needs-code.png");
  click(kCodeX, kCodeY);
  xdo({"type", "--delay", "20", std::string("  ") + kCode + " "});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  shot(shots() / "library-code-typed.png");
  click(kButtonX, kButtonY);
  ASSERT_TRUE(wait_for([&]() -> std::optional<bool> {
    if (!fs::exists(folder("beta") / ".product.json")) return std::nullopt;
    return true;
  })) << read_file(temp_ / "launcher.log");
  bool with_code = false;
  for (const auto& r : requests())
    if (r.path == "/library/beta/0.9.zip") with_code = r.code == kCode;  // trimmed
  EXPECT_TRUE(with_code);
  EXPECT_FALSE(fs::exists(folder("open")));
}

TEST_F(LibraryWindow, GearUninstallsAndTheAgreementOpensAndCloses) {
  publish(game("alpha", 2, "a"), "alpha", "q472", "1.0");
  open_launcher();
  click(kButtonX, kButtonY);
  ASSERT_TRUE(wait_for([&]() -> std::optional<bool> {
    if (!fs::exists(folder("alpha") / ".product.json")) return std::nullopt;
    return true;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  click(kGearX, kGearY);
  shot(shots() / "library-settings.png");
  click(kUninstallX, kUninstallY);
  ASSERT_TRUE(wait_for([&]() -> std::optional<bool> {
    if (fs::exists(folder("alpha"))) return std::nullopt;
    return true;
  })) << "the product folder stayed";
  EXPECT_TRUE(fs::is_directory(root() / "products"));

  // The agreement: the link dims the screen under a panel; Close shuts it.
  const auto clear = pixel(shots() / "library-no-dialog.png", 150, 400);
  ASSERT_TRUE(clear);
  click(955, 49);
  const auto dimmed = wait_for([&]() -> std::optional<std::array<int, 3>> {
    auto px = pixel(shots() / "library-agreement.png", 150, 400);
    if (!px || *px == *clear) return std::nullopt;
    return px;
  });
  ASSERT_TRUE(dimmed);
  EXPECT_LT((*dimmed)[0] + (*dimmed)[1] + (*dimmed)[2], (*clear)[0] + (*clear)[1] + (*clear)[2]);
  click(kCloseX, kCloseY);
  EXPECT_TRUE(wait_for([&]() -> std::optional<bool> {
    auto px = pixel(shots() / "library-agreement-closed.png", 150, 400);
    if (!px || *px != *clear) return std::nullopt;
    return true;
  })) << "the dialog stayed open";

  // The support link opens the page through cmd without waiting for it.
  click(1058, 49);
  EXPECT_TRUE(wait_for([&]() -> std::optional<bool> {
    // The stand-in writes its log only when cmd runs.
    if (!fs::exists(temp_ / "standins.log")) return std::nullopt;
    const std::string calls = read_file(temp_ / "standins.log");
    if (calls.find("cmd\t/C\tstart\t\thttps://q472.example/support") == std::string::npos) return std::nullopt;
    return true;
  })) << (fs::exists(temp_ / "standins.log") ? read_file(temp_ / "standins.log") : "cmd never ran");
}

TEST_F(LibraryWindow, NewVersionReaskedOnFocusUpdatesByTheChangedBlobsOnly) {
  publish(game("gamma", 6, "g"), "gamma", "q472", "1.0");
  open_launcher();
  const auto asked_at = std::chrono::steady_clock::now();
  // On a loaded machine the list may still be on its way into the frames, the button
  // disabled: clicked again until the install asks the host for the product's files.
  const auto asked_for_files = [&] { return requests().size() - count("/library/products.json"); };
  const std::size_t files_before = asked_for_files();
  ASSERT_TRUE(wait_for([&]() -> std::optional<bool> {
    click(kButtonX, kButtonY);
    for (int i = 0; i < 30; ++i) {
      if (asked_for_files() > files_before) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
  }, 10)) << "the click never started the install";
  // Every file is flushed before the record: on a loaded disk that can take a while.
  ASSERT_TRUE(wait_for([&]() -> std::optional<bool> {
    if (!fs::exists(folder("gamma") / ".product.json")) return std::nullopt;
    return true;
  }, 2400)) << read_file(temp_ / "launcher.log");
  // Version 2.0 changes one file of six.
  const fs::path v2 = temp_ / "games" / "gamma";
  write_file(v2 / "data/f3.pak", "changed in 2.0");
  publish(v2, "gamma", "q472", "2.0");
  const std::string changed = *sha256_file(v2 / "data/f3.pak");
  // A re-ask on regained focus needs the list to be at least recheck_focus_s (30 s) old.
  std::this_thread::sleep_until(asked_at + std::chrono::seconds(31));
  const std::size_t lists = count("/library/products.json");
  Child other(find_program("xclock").value_or("/usr/bin/xclock"), {"-geometry", "40x40+0+0"},
              {"DISPLAY=" + x_->display()});
  auto clock_window = wait_for([&]() -> std::optional<std::string> {
    auto r = xdo({"search", "--onlyvisible", "--class", "XClock"});
    if (r.exit_code != 0 || r.out.empty()) return std::nullopt;
    return r.out.substr(0, r.out.find('\n'));
  });
  ASSERT_TRUE(clock_window) << "needs xclock to take the focus away";
  ASSERT_TRUE(wait_for([&]() -> std::optional<bool> {
    xdo({"windowfocus", "--sync", *clock_window});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    xdo({"windowfocus", "--sync", window_});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (count("/library/products.json") == lists) return std::nullopt;
    return true;
  }, 40)) << "no re-ask on regained focus";
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  shot(shots() / "library-update.png");
  const std::size_t blobs_before = count("/blobs/");
  click(kButtonX, kButtonY);  // UPDATE
  ASSERT_TRUE(wait_for([&]() -> std::optional<bool> {
    if (read_file(folder("gamma") / ".product.json").find("\"2.0\"") == std::string::npos) return std::nullopt;
    return true;
  })) << read_file(temp_ / "launcher.log");
  std::size_t blobs = 0;
  bool only_changed = true;
  const auto all = requests();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].path.rfind("/blobs/", 0) != 0) continue;
    if (blobs++ < blobs_before) continue;
    only_changed = only_changed && all[i].path == "/blobs/" + changed;
  }
  EXPECT_EQ(blobs - blobs_before, 1u);
  EXPECT_TRUE(only_changed);
  EXPECT_EQ(read_file(folder("gamma") / "data/f3.pak"), "changed in 2.0");
}

TEST_F(LibraryWindow, LauncherRowWithAHigherVersionReplacesTheExecutableAndRestartsIt) {
  publish(game("delta", 1, "d"), "delta", "q472", "1.0");
  // The new launcher: a program that notes its arguments.
  const fs::path fresh = site() / "library" / "launcher" / "new-launcher";
  write_file(fresh, "#!/bin/sh\necho \"$@\" > \"$Q472_TEST_MARK\"\n");
  Json list = Json::parse(read_file(site() / "library" / "products.json"));
  list["launcher"]["windows"] = {{"version", 3},
                                 {"url", std::string("https://") + kHost + "/library/launcher/new-launcher"},
                                 {"sha256", *sha256_file(fresh)},
                                 {"size", fs::file_size(fresh)}};
  write_file(site() / "library" / "products.json", list.dump());
  const std::string home = (temp_ / "home").string();
  fs::create_directories(home);
  Child launcher(exe_, {"--dir=" + root().string(), "--library"},
                 {"DISPLAY=" + x_->display(), "HOME=" + home, "LOCALAPPDATA=" + home, "APPDATA=" + home,
                  "USERPROFILE=" + home, "CURL_CA_BUNDLE=" + testing_support::tls_files().ca.string(),
                  "Q472_TEST_MARK=" + mark().string()},
                 temp_ / "launcher.log");
  ASSERT_TRUE(launcher.started());
  // The window closes itself after starting the new executable with the same arguments.
  ASSERT_TRUE(wait_for([&]() -> std::optional<int> { return launcher.poll(); })) << read_file(temp_ / "launcher.log");
  EXPECT_EQ(*launcher.poll(), 0) << read_file(temp_ / "launcher.log");
  ASSERT_TRUE(wait_for([&]() -> std::optional<bool> {
    if (!fs::exists(mark())) return std::nullopt;
    return true;
  }));
  EXPECT_EQ(read_file(mark()), "--dir=" + root().string() + " --library\n");
  EXPECT_EQ(read_file(exe_), read_file(fresh));
}

}  // namespace

namespace {
// The focus mark's top edge over the action button: its light gold along the top.
int mark_on_button(const fs::path& convert, const fs::path& png) {
  return xvfb_test::count_pixels(convert, png, 950, 602, 300, 4,
                                 [](int R, int G, int B) { return R > 225 && G > 190 && B > 100 && B < 190; });
}
}  // namespace

// Tab reaches the action button with its mark in sight; Space installs, then PLAY.
TEST_F(LibraryWindow, TheKeyboardAloneInstallsAndPlays) {
  publish(game("keys", 2, "k"), "keys", "q472", "1.0");
  open_launcher();
  auto tab_to_button = [&](const std::string& name) {
    for (int i = 0; i < 12; ++i) {
      xdo({"key", "--window", window_, "Tab"});
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      const fs::path png = shots() / name;
      if (shot(png) && mark_on_button(*convert_, png) > 150) return true;
    }
    return false;
  };
  ASSERT_TRUE(tab_to_button("library-keys-install-focus.png")) << "no mark on INSTALL";
  xdo({"key", "--window", window_, "space"});
  ASSERT_TRUE(wait_for([&]() -> std::optional<bool> {
    if (!fs::exists(folder("keys") / ".product.json")) return std::nullopt;
    return true;
  })) << read_file(temp_ / "launcher.log");
  // The focus left INSTALL while it could not answer and comes back to PLAY in its
  // place: no Tab, and Enter plays.
  ASSERT_TRUE(wait_for([&]() -> std::optional<bool> {
    const fs::path png = shots() / "library-keys-play-focus.png";
    if (!shot(png) || mark_on_button(*convert_, png) <= 150) return std::nullopt;
    return true;
  })) << "no mark on PLAY after the install; see library-keys-play-focus.png";
  xdo({"key", "--window", window_, "Return"});
  ASSERT_TRUE(wait_for([&]() -> std::optional<bool> {
    if (!fs::exists(mark())) return std::nullopt;
    return true;
  })) << read_file(temp_ / "launcher.log");
}

// Enter on the focused agreement link opens the dialog; the link beneath it then shows
// no mark, bright or dimmed, until the keyboard moves again.
TEST_F(LibraryWindow, NoMarkBeneathTheAgreementOpenedByTheKeyboard) {
  publish(game("modal", 1, "m"), "modal", "q472", "1.0");
  open_launcher();
  // The link's mark: the band over the links, left of the gear.
  constexpr int kBandX = 860, kBandY = 18, kBandW = 200, kBandH = 24;
  auto lit = [](int r, int g, int b) { return r > 225 && g > 190 && b > 100 && b < 190; };
  // The same light gold under the dialog's dimming (black at 160 of 255).
  auto dimmed = [](int r, int g, int b) { return std::abs(r - 95) < 16 && std::abs(g - 82) < 16 && std::abs(b - 52) < 16; };
  const fs::path focused = shots() / "library-modal-link-focus.png";
  bool on_link = false;
  for (int i = 0; i < 12 && !on_link; ++i) {
    xdo({"key", "--window", window_, "Tab"});
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    on_link = shot(focused) && xvfb_test::count_pixels(*convert_, focused, 930, kBandY, 60, kBandH, lit) > 40;
  }
  ASSERT_TRUE(on_link) << "Tab never marked the agreement link";
  const auto clear = pixel_at(*convert_, focused, 150, 400);
  ASSERT_TRUE(clear);
  xdo({"key", "--window", window_, "Return"});
  const fs::path open = shots() / "library-modal-open.png";
  ASSERT_TRUE(wait_for([&]() -> std::optional<bool> {
    auto px = pixel(open, 150, 400);
    if (!px || *px == *clear) return std::nullopt;
    return true;
  })) << "Enter did not open the agreement";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(shot(open));
  EXPECT_LT(xvfb_test::count_pixels(*convert_, open, kBandX, kBandY, kBandW, kBandH,
                                    [&](int r, int g, int b) { return lit(r, g, b) || dimmed(r, g, b); }),
            8)
      << "a mark beneath the agreement; see library-modal-open.png";
}

// The window's own close button answers while the agreement dialog is open.
TEST_F(LibraryWindow, TheWindowsCloseButtonClosesOverTheAgreement) {
  publish(game("over", 1, "o"), "over", "q472", "1.0");
  open_launcher();
  const auto clear = pixel(shots() / "library-before-agreement.png", 150, 400);
  ASSERT_TRUE(clear);
  click(955, 49);
  ASSERT_TRUE(wait_for([&]() -> std::optional<bool> {
    auto px = pixel(shots() / "library-agreement-chrome.png", 150, 400);
    if (!px || *px == *clear) return std::nullopt;
    return true;
  })) << "the agreement did not open";
  click(1242, 48);  // close: (right - 64, top + 26) to (right - 20, top + 70)
  ASSERT_TRUE(wait_for([&]() -> std::optional<bool> {
    if (!launcher_->poll()) return std::nullopt;
    return true;
  }, 100)) << "the window stayed open";
  EXPECT_EQ(*launcher_->poll(), 0);
}

// Escape closes what is on top, as its own close would: the agreement first, then the
// settings popup beneath it.
TEST_F(LibraryWindow, EscapeClosesTheAgreementThenTheSettings) {
  publish(game("esc", 1, "e"), "esc", "q472", "1.0");
  open_launcher();
  const auto clear = settled_pixel("library-esc-clear.png", 150, 400);
  const auto popup_clear = pixel(shots() / "library-esc-clear.png", 1100, 230);
  ASSERT_TRUE(clear && popup_clear);
  click(kGearX, kGearY);
  ASSERT_TRUE(wait_for([&]() -> std::optional<bool> {
    auto px = pixel(shots() / "library-esc-settings.png", 1100, 230);
    if (!px || *px == *popup_clear) return std::nullopt;
    return true;
  })) << "the settings did not open";
  click(955, 49);
  ASSERT_TRUE(wait_for([&]() -> std::optional<bool> {
    auto px = pixel(shots() / "library-esc-agreement.png", 150, 400);
    if (!px || *px == *clear) return std::nullopt;
    return true;
  })) << "the agreement did not open";

  xdo({"key", "--window", window_, "Escape"});
  ASSERT_TRUE(wait_for([&]() -> std::optional<bool> {
    auto px = pixel(shots() / "library-esc-agreement-closed.png", 150, 400);
    if (!px || *px != *clear) return std::nullopt;
    return true;
  })) << "Escape left the agreement open";
  auto still = pixel(shots() / "library-esc-agreement-closed.png", 1100, 230);
  ASSERT_TRUE(still);
  EXPECT_NE(*still, *popup_clear) << "one Escape closed both";

  xdo({"key", "--window", window_, "Escape"});
  EXPECT_TRUE(wait_for([&]() -> std::optional<bool> {
    auto px = pixel(shots() / "library-esc-settings-closed.png", 1100, 230);
    if (!px || *px != *popup_clear) return std::nullopt;
    return true;
  })) << "Escape left the settings open";
  EXPECT_FALSE(launcher_->poll().has_value());
}

// A product name far too long for the panel and notes in Chinese (no spaces to break
// at) stay inside the panel: nothing light right of its frame, up to the window's edge.
TEST_F(LibraryWindow, ALongNameAndChineseNotesStayInsideTheProductPanel) {
  publish(game("long", 1, "l"), "long", "q472", "1.0");
  Json list = Json::parse(read_file(site() / "library" / "products.json"));
  for (auto& row : list["products"]) {
    row["name"] = "Q472 Sandbox of the Extraordinarily Long Winter Festival Edition Volume Two";
    row["notes"] = "沙盒世界用于试玩控制方式并从其存档安装这是一个很长的说明没有空格用来检查换行是否正确";
  }
  write_file(site() / "library" / "products.json", list.dump());
  open_launcher();
  // The system's font is found and baked once the text is shown: a frame or two later.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const fs::path png = shots() / "library-long-name.png";
  // The panel's frame ends at x 1240; its rows run from y 124 down.
  const auto light = [](int R, int G, int B) { return R > 190 && G > 180 && B > 160; };
  const auto gold = [](int R, int G, int B) { return R > 200 && G > 150 && G < 215 && B < 140; };
  // The name is there, in the title's gold, inside the panel: on a loaded machine a
  // shot can come before the frame that draws it.
  EXPECT_TRUE(wait_for([&]() -> std::optional<bool> {
    if (!shot(png) || xvfb_test::count_pixels(*convert_, png, 880, 140, 350, 30, gold) <= 50) return std::nullopt;
    return true;
  }, 100)) << "no name in the panel; see " << png;
  // A star shines there (4 x 4 pixels); letters that ran out would be many more.
  EXPECT_LE(xvfb_test::count_pixels(*convert_, png, 1244, 130, 36, 130, light), 24) << "text right of the panel; see " << png;
  EXPECT_LE(xvfb_test::count_pixels(*convert_, png, 1244, 130, 36, 130, gold), 24)
      << "the name ran out of the panel; see " << png;
}
