// The crash dialog in the real window under Xvfb, reached the player's way: a watch run
// of a game that crashes, without --crash-send. Typing into the note box and pressing
// Send reaches a crash backend on loopback; a backend that is down gives two failures;
// closing the window while an upload hangs ends the process at once. Screenshots go to
// <build>/window-screenshots/ for people to look at.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <sstream>

#include "support/crash_host.h"
#include "records/account.h"
#include "support/tls_fixture.h"
#include "window/screens/crash_dialog.h"
#include "window/frame_fixture.h"
#include "window/xvfb.h"

using namespace q472;

namespace fs = std::filesystem;
using namespace testing_support;
using namespace xvfb_test;

namespace {

const std::string kPanic = "thread 'main' failed at src/world.rs:88: the river froze\nstack";
const ImVec2 kDont(460, 553), kSend(800, 553);  // the middles of rect A and rect B
const ImVec2 kWindowClose(1238, 40);             // the chrome's close button

// Where the note box lies in a 1280 x 720 window at 1 pixel per point, from a headless
// frame with the same built-in words and fonts as the launcher under test.
window_test::Box note_box_rect() {
  auto ctx = window_test::make_context();
  auto app = window_test::make_app(*ctx, load_config(), Screen::Crash);
  CrashReport report;
  report.kind = "panic";
  report.panic = kPanic;
  app->crash_report = report;
  ImDrawData* d = window_test::app_frame(*ctx, *app, 5.0);
  std::vector<ImDrawVert> fill;
  for (const auto& s : window_test::shapes(d))
    for (const auto& v : s.vertices)
      if (v.col == IM_COL32(10, 8, 12, 200)) fill.push_back(v);
  return window_test::box_of(fill);
}

// A loopback listener that takes connections and never answers them.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
  }
  ~SilentListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// One launcher on the crash dialog in an Xvfb display of its own.
class DialogWindow {
 public:
  bool tools_found() const { return xvfb_ && xdotool_ && import_ && convert_; }

  // Starts the watch run; false (with the reason in `why`) when no window came up.
  bool open(const std::string& crash_url, const std::string& name) {
    name_ = name;
    save_account(install_.path(), "player1", "acct-secret-token", "");
    // Another program's X server can take the display number between Xvfb's choice
    // and the launcher's connection; a fresh server then gets another number.
    std::optional<std::string> w;
    for (int attempt = 0; attempt < 3; ++attempt) {
      server_ = std::make_unique<XvfbServer>(*xvfb_, home_ / "xvfb.log");
      if (server_->display().empty()) return fail("no Xvfb: " + read_file(home_ / "xvfb.log"));
      xenv_ = {{"DISPLAY", server_->display()}};
      launcher_ = std::make_unique<Child>(
          launcher_variant("test"),
          std::vector<std::string>{"--watch", "--dir=" + install_.path().string(), "--game=" Q472_TEST_GAME,
                                   "--crash-url=" + crash_url, "--", "--crash=" + kPanic, "--exit=101"},
          std::vector<std::string>{"DISPLAY=" + server_->display(), "HOME=" + home_.path().string(),
                                   "LOCALAPPDATA=" + local_.path().string(),
                                   "CURL_CA_BUNDLE=" + tls_files().ca.string()},
          home_ / "launcher.log");
      w = launcher_window(*xdotool_, *launcher_, xenv_);
      if (!w || *w != "ended" || log().find("Failed to open display") == std::string::npos) break;
    }
    if (!w) return fail("no window appeared");
    if (*w == "ended") return fail("the launcher ended: " + log());
    window_ = *w;
    // Painted and past the fade-in: the panel's gold corner shows in full.
    return wait_for([&]() -> std::optional<bool> {
             const auto png = shot("open");
             auto px = png ? pixel_at(*convert_, *png, 330, 145) : std::nullopt;
             if (!px || (*px)[0] < 215) return std::nullopt;  // the fade-in is over
             enabled_face_ = pixel_at(*convert_, *png, 640 + 30, 509 + 50);
             return true;
           })
               .has_value() ||
           fail("the dialog was never painted");
  }

  void xdo(std::vector<std::string> args) {
    args.insert(args.begin(), xdotool_->string());
    run_program(*xdotool_, args, xenv_);
  }
  void click(ImVec2 at) {
    xdo({"mousemove", "--window", window_, std::to_string(static_cast<int>(at.x)),
         std::to_string(static_cast<int>(at.y))});
    // A frame sees the pointer over the button before the press comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    xdo({"click", "1"});
    // The window reads the pointer's place when it paints: it must still be on the
    // button then. Then off the buttons, so that no hover face hides what the
    // screenshots look for.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    xdo({"mousemove", "--window", window_, "100", "650"});
  }
  // Clicks a button that ends the window until the launcher has ended (a click that a
  // busy machine delivered between two paints is tried again); its exit code, or -1.
  int click_until_exit(ImVec2 at) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      click(at);
      for (int i = 0; i < 200; ++i) {
        if (auto code = launcher().poll()) return *code;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    return -1;
  }
  void type(const std::string& text) { xdo({"type", "--delay", "20", text}); }
  void key(const std::string& k) { xdo({"key", "--window", window_, k}); }

  std::optional<fs::path> shot(const std::string& what) {
    const fs::path dir = binary_dir() / "window-screenshots";
    fs::create_directories(dir);
    const fs::path png = dir / ("crash-" + name_ + "-" + what + ".png");
    if (run_program(*import_, {import_->string(), "-window", window_, png.string()}, xenv_).exit_code != 0)
      return std::nullopt;
    return png;
  }

  // How many pixels of a region match a test, read from a screenshot.
  template <class Test>
  int count_pixels(const fs::path& png, int x, int y, int w, int h, Test test) {
    return xvfb_test::count_pixels(*convert_, png, x, y, w, h, test);
  }

  // Waits for a screenshot in which `seen` holds.
  bool wait_until(const std::string& what, const std::function<bool(const fs::path&)>& seen) {
    return wait_for([&]() -> std::optional<bool> {
             auto png = shot(what);
             if (!png || !seen(*png)) return std::nullopt;
             return true;
           },
                    60)
        .has_value();
  }

  // Whether a button shows the enabled face seen when the dialog opened. The sample
  // lies on the face, left of the label.
  bool enabled_at(const fs::path& png, float left) {
    auto px = pixel_at(*convert_, png, static_cast<int>(left) + 30, 509 + 50);
    // The enabled face is warm gold; the disabled one is grey. The colour class, not
    // the exact pixel: a reference taken in the fade-in's last frames is a shade off.
    return px && enabled_face_ && (*px)[0] - (*px)[2] > 60 && (*enabled_face_)[0] - (*enabled_face_)[2] > 60;
  }
  bool dont_enabled(const fs::path& png) { return enabled_at(png, 300); }
  bool send_enabled(const fs::path& png) { return enabled_at(png, 640); }

  Child& launcher() { return *launcher_; }
  std::string log() { return read_file(home_ / "launcher.log"); }
  std::string why;

 private:
  bool fail(std::string reason) {
    why = std::move(reason);
    return false;
  }
  std::optional<fs::path> xvfb_ = find_program("Xvfb"), xdotool_ = find_program("xdotool"),
                          import_ = find_program("import"), convert_ = find_program("convert");
  TempDir home_, local_, install_;
  std::unique_ptr<XvfbServer> server_;
  std::map<std::string, std::optional<std::string>> xenv_;
  std::unique_ptr<Child> launcher_;
  std::string window_, name_;
  std::optional<std::array<int, 3>> enabled_face_;
};

bool gold(int r, int g, int b) { return r > 170 && g > 130 && g < 215 && b < 120 && r > g && g > b; }
bool red(int r, int g, int b) { return r > 160 && g < 130 && b < 110 && r > g + 60; }

// The state line's place: below the note box, on the left, clear of the picture behind
// the panel.
struct Region {
  int x, y, w, h;
};
Region state_line_region(const window_test::Box& note) {
  return {350, static_cast<int>(note.y1) + 2, 280, 24};
}

}  // namespace

TEST(CrashDialogWindow, NoteAndSendReachTheBackendThenCloseEndsWithZero) {
  DialogWindow dialog;
  if (!dialog.tools_found()) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick";
  const auto note = note_box_rect();
  ASSERT_FALSE(note.empty());
  testing_support::CrashHost backend;
  ASSERT_TRUE(dialog.open(backend.url(), "sent")) << dialog.why;

  const Region line = state_line_region(note);
  auto before = dialog.shot("before");
  ASSERT_TRUE(before);
  EXPECT_EQ(dialog.count_pixels(*before, line.x, line.y, line.w, line.h, gold), 0);

  dialog.click(ImVec2((note.x0 + note.x1) / 2, (note.y0 + note.y1) / 2));
  const std::string typed = "the river froze while I was fishing";
  dialog.type(typed);
  dialog.click(kSend);

  const fs::path stored = backend.reports.path() / "report-1.json";
  ASSERT_TRUE(wait_for([&]() -> std::optional<bool> {
    if (!fs::exists(stored)) return std::nullopt;
    return true;
  })) << dialog.log();
  const std::string text = read_file(stored);
  const Json report = Json::parse(text);
  EXPECT_EQ(report["note"], typed);
  EXPECT_EQ(report["kind"], "panic");
  EXPECT_EQ(report.count("token"), 0u);
  EXPECT_EQ(text.find("acct-secret-token"), std::string::npos);

  // "Sent. Thank you." in gold below the note box; Close in rect B ends the process.
  EXPECT_TRUE(dialog.wait_until("sent", [&](const fs::path& png) {
    return dialog.count_pixels(png, line.x, line.y, line.w, line.h, gold) > 20;
  }));
  EXPECT_EQ(dialog.click_until_exit(kSend), 0) << dialog.log();
}

TEST(CrashDialogWindow, BackendDownFailsTwiceThenOnlyDontSendIsLeft) {
  DialogWindow dialog;
  if (!dialog.tools_found()) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick";
  const auto note = note_box_rect();
  ASSERT_FALSE(note.empty());
  // Nothing listens on port 1 of loopback.
  ASSERT_TRUE(dialog.open("https://127.0.0.1:1/crash", "failed")) << dialog.why;
  const Region line = state_line_region(note);
  auto red_line = [&](const fs::path& png) {
    return dialog.count_pixels(png, line.x, line.y, line.w, line.h, red) > 20;
  };

  dialog.click(kSend);
  EXPECT_TRUE(dialog.wait_until("failed-once", [&](const fs::path& png) {
    return red_line(png) && dialog.send_enabled(png) && dialog.dont_enabled(png);
  }));
  dialog.click(kSend);
  EXPECT_TRUE(dialog.wait_until("failed-twice", [&](const fs::path& png) {
    return red_line(png) && !dialog.send_enabled(png) && dialog.dont_enabled(png);
  }));
  dialog.click(kSend);
  auto still = dialog.shot("failed-twice-after-click");
  ASSERT_TRUE(still);
  EXPECT_FALSE(dialog.send_enabled(*still));
  EXPECT_FALSE(dialog.launcher().poll());

  EXPECT_EQ(dialog.click_until_exit(kDont), 0) << dialog.log();
}

TEST(CrashDialogWindow, ClosingWhileAnUploadHangsEndsTheProcessAtOnce) {
  DialogWindow dialog;
  if (!dialog.tools_found()) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick";
  SilentListener silent;
  ASSERT_NE(silent.port(), 0);
  ASSERT_TRUE(dialog.open("https://127.0.0.1:" + std::to_string(silent.port()) + "/crash", "hanging")) << dialog.why;

  dialog.click(kSend);
  // Sending: both buttons are off.
  EXPECT_TRUE(dialog.wait_until("sending", [&](const fs::path& png) {
    return !dialog.send_enabled(png) && !dialog.dont_enabled(png);
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  dialog.click(kWindowClose);
  std::optional<int> code;
  for (int i = 0; i < 100 && !code; ++i) {  // five seconds
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    code = dialog.launcher().poll();
  }
  ASSERT_TRUE(code) << "the launcher did not end after its window closed";
  EXPECT_EQ(*code, 0) << dialog.log();
}

// The keyboard alone: Tab passes the note box, which shows the one mark every control
// shows (no ring of the framework's blue), and reaches Don't send with its mark in
// sight; Space then closes the window.
TEST(CrashDialogWindow, TheKeyboardAloneReachesDontSendAndCloses) {
  DialogWindow dialog;
  if (!dialog.tools_found()) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick";
  const window_test::Box note = note_box_rect();
  ASSERT_FALSE(note.empty());
  ASSERT_TRUE(dialog.open("https://127.0.0.1:9/crash", "keys")) << dialog.why;
  const int nx = static_cast<int>(note.x0), ny = static_cast<int>(note.y0), nw = static_cast<int>(note.x1 - note.x0),
            nh = static_cast<int>(note.y1 - note.y0);
  auto is_mark = [](int r, int g, int b) { return r > 225 && g > 190 && b > 100 && b < 190; };
  bool note_marked = false;
  for (int i = 0; i < 10 && !note_marked; ++i) {
    dialog.key("Tab");
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const auto png = dialog.shot("keys-note-focus");
    // The mark's top edge, 3 to 5 points above the box.
    note_marked = png && dialog.count_pixels(*png, nx + 10, ny - 5, nw - 20, 3, is_mark) > nw / 2;
    if (note_marked) {
      EXPECT_EQ(dialog.count_pixels(*png, nx - 8, ny - 8, nw + 16, nh + 16,
                                    [](int r, int g, int b) { return b > 180 && b - r > 80 && b - g > 30; }),
                0)
          << "a blue ring around the note box; see keys-note-focus";
    }
  }
  ASSERT_TRUE(note_marked) << "no mark around the note box";
  bool marked = false;
  for (int i = 0; i < 10 && !marked; ++i) {
    dialog.key("Tab");
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const auto png = dialog.shot("keys-dont-focus");
    // The mark's top edge above rect A: (300, 509) to (620, 597).
    marked = png && dialog.count_pixels(*png, 310, 503, 300, 4, [](int r, int g, int b) {
                      return r > 225 && g > 190 && b > 100 && b < 190;
                    }) > 150;
  }
  ASSERT_TRUE(marked) << "no mark around Don't send";
  dialog.key("space");
  std::optional<int> code;
  for (int i = 0; i < 100 && !code; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    code = dialog.launcher().poll();
  }
  ASSERT_TRUE(code) << "Don't send did not answer Space";
  EXPECT_EQ(*code, 0) << dialog.log();
}
