// The setup and uninstall screens as headless frames of the app, clicked where a player
// clicks, against the stand-ins for powershell, reg and cmd. Programs the screens start
// without waiting are recorded instead (a copy of this test program, the Windows
// creation flags); everything else runs for real.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <thread>

#include "window/frame_fixture.h"
#include "install/install.h"
#include "install/standin_env.h"
#include "support/test_support.h"
#include "window/app/status_text.h"
#include "window/screens/setup_screen.h"

using namespace q472;

namespace {
namespace fs = std::filesystem;
using namespace window_test;
using install_test::StandinEnv;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

const ImVec2 kInstallAt(1080, 644);  // INSTALL and KEEP: (right - 360, bottom - 120) to (right - 40, bottom - 32)
const ImVec2 kKeepAt(1080, 644);
const ImVec2 kRemoveAt(740, 644);    // REMOVE: (right - 700, bottom - 120) to (right - 380, bottom - 32)

// Works in another folder until it goes.
struct WorkingFolder {
  fs::path before = fs::current_path();
  explicit WorkingFolder(const fs::path& p) { fs::current_path(p); }
  ~WorkingFolder() { fs::current_path(before); }
};

struct Screens : ::testing::Test {
  StandinEnv env;
  std::unique_ptr<fw::HeadlessContext> ctx = make_context();
  std::unique_ptr<LauncherApp> app;
  std::vector<ProcessSpec> started;
  std::optional<std::string> start_error;
  double t = 1.0;

  std::string path_before = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";

  void SetUp() override { env.apply(); }
  // Tests that change PATH leave it as it was for the next one in this process.
  void TearDown() override { ::setenv("PATH", path_before.c_str(), 1); }

  void open(Screen screen, Json config = Json::object()) {
    app = make_app(*ctx, std::move(config), screen, [this](const ProcessSpec& spec) -> tl::expected<void, std::string> {
      started.push_back(spec);
      if (start_error) return tl::unexpected(*start_error);
      return {};
    });
  }
  ImDrawData* frame() { return app_frame(*ctx, *app, t += 0.05); }
  void click(ImVec2 at) { click_at(*ctx, at, [this] { frame(); }); }
  bool closed() const {
    for (auto c : ctx->commands)
      if (c == fw::ViewportCommand::Close) return true;
    return false;
  }
  // Frames go on while the condition waits (at most ten seconds).
  template <class F>
  bool frames_until(F done) {
    for (int i = 0; i < 500; ++i) {
      frame();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // The face the INSTALL or REMOVE rect shows.
  const fw::TextureHandle* face_at_right(ImDrawData* d) const {
    for (const auto* face : {&app->textures.play_n, &app->textures.play_h, &app->textures.play_p, &app->textures.play_d}) {
      for (const auto& s : shapes(d)) {
        if (s.texture != (*face)->id) continue;
        const Box b = box_of(s.vertices);
        if (b.x0 >= 919 && b.x1 <= 1241 && b.y0 >= 599 && b.y1 <= 689) return face;
      }
    }
    return nullptr;
  }
  // Text in the fixed red inside the panel.
  static bool red_text_in_panel(ImDrawData* d) {
    for (const auto& s : shapes(d))
      for (const auto& v : s.vertices)
        if (v.col == kRed && v.pos.x >= 36 && v.pos.x <= 496 && v.pos.y >= 290 && v.pos.y <= 520) return true;
    return false;
  }
  // The framework button "Change…": the frame in the screens' button colour.
  std::optional<ImVec2> change_button(ImDrawData* d) const {
    const ImU32 colour = IM_COL32(40, 30, 24, 220);
    for (const auto& s : shapes(d)) {
      std::vector<ImDrawVert> mine;
      for (const auto& v : s.vertices)
        if (v.col == colour) mine.push_back(v);
      if (!mine.empty()) {
        const Box b = box_of(mine);
        return ImVec2((b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2);
      }
    }
    return std::nullopt;
  }
};

// ---- setup

TEST_F(Screens, InstallTakesTheTrimmedFolderStartsTheInstalledCopyThereAndCloses) {
  TempDir work;
  WorkingFolder in(work.path());
  open(Screen::Setup);
  app->folder_text = "  C:\\Games\\Q472  ";
  EXPECT_EQ(face_at_right(frame()), &app->textures.play_n);
  click(kInstallAt);

  // On this system the Windows folder text is one relative name, made in the working folder.
  const fs::path dir = work.path() / "C:\\Games\\Q472";
  EXPECT_TRUE(fs::exists(dir / ".q472" / "launcher"));
  EXPECT_TRUE(fs::exists(dir / "Q472 Launcher.exe"));
  EXPECT_TRUE(fs::exists(dir / ".q472" / "icon.ico"));
  EXPECT_EQ(fs::directory_iterator(work.path())->path().filename(), "C:\\Games\\Q472");
  EXPECT_EQ(env.calls_of("powershell").size(), 2u);
  ASSERT_EQ(env.calls_of("reg").size(), 7u);
  EXPECT_EQ(env.values().at(3).at(3), "C:\\Games\\Q472");  // InstallLocation

  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].program, dir / "Q472 Launcher.exe");
  EXPECT_TRUE(started[0].args.empty());
  EXPECT_FALSE(started[0].raw);
  EXPECT_EQ(started[0].cwd, fs::path("C:\\Games\\Q472"));
  EXPECT_EQ(started[0].creation_flags, 0u);
  EXPECT_TRUE(closed());
  EXPECT_EQ(app->status, "");
}

TEST_F(Screens, InstallIsDisabledForABlankFolderText) {
  TempDir work;
  WorkingFolder in(work.path());
  const float hint_width = layout_text(kNoFolderHint, fw::kProportional, 15, 0, 0).extent.x;
  for (const char* blank : {"", "   ", "\t \u00a0"}) {
    open(Screen::Setup);
    app->folder_text = blank;
    ImDrawData* d = frame();
    EXPECT_EQ(face_at_right(d), &app->textures.play_d);
    // Why, beside it: its right end 20 points left of INSTALL, level with its middle.
    Box hint;
    for (const auto& s : shapes(d))
      for (const auto& v : s.vertices)
        if (v.col == IM_COL32(0xdd, 0xd2, 0xbc, 255) && v.pos.y > 600 && v.pos.y < 690 && v.pos.x > 496) {
          hint.x0 = std::min(hint.x0, v.pos.x);
          hint.x1 = std::max(hint.x1, v.pos.x);
        }
    ASSERT_FALSE(hint.empty()) << "no hint beside a disabled INSTALL";
    EXPECT_NEAR(hint.x1, 900, 3);
    EXPECT_NEAR(hint.x1 - hint.x0, hint_width, 4);
    click(kInstallAt);
    EXPECT_TRUE(started.empty());
    EXPECT_FALSE(closed());
    EXPECT_TRUE(env.calls().empty());
    EXPECT_TRUE(fs::is_empty(work.path()));
  }
}

TEST_F(Screens, AFailedInstallSaysWhyAndTheStatusStays) {
  TempDir work;
  write_file(work / "file", "x");
  open(Screen::Setup);
  app->folder_text = (work / "file" / "Q472").string();
  click(kInstallAt);
  EXPECT_EQ(app->status, fmt::format("Not installed: the folder {}: Not a directory. Choose another folder.",
                                     (work / "file" / "Q472").string()));
  EXPECT_TRUE(started.empty());
  EXPECT_FALSE(closed());
  EXPECT_EQ(app->screen, Screen::Setup);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(red_text_in_panel(frame()));

  // A later failure replaces it.
  write_file(work / "other", "x");
  app->folder_text = (work / "other" / "Q472").string();
  click(kInstallAt);
  EXPECT_EQ(app->status, fmt::format("Not installed: the folder {}: Not a directory. Choose another folder.",
                                     (work / "other" / "Q472").string()));
  EXPECT_TRUE(red_text_in_panel(frame()));
}

// A folder far too long for the panel loses letters from its middle: the reason and
// what to do stay in sight.
TEST_F(Screens, ALongFolderInTheInstallErrorGivesWayToTheReason) {
  TempDir work;
  write_file(work / "file", "x");
  std::string deep = (work / "file").string();
  for (int i = 0; i < 8; ++i) deep += "/Очень длинная папка " + std::to_string(i);
  open(Screen::Setup);
  app->folder_text = deep;
  click(kInstallAt);
  ASSERT_EQ(app->status, fmt::format("Not installed: the folder {}: Not a directory. Choose another folder.", deep));
  frame();
  // The panel's content is 460 - 52 wide; the status has the room left below the note.
  const std::string shown = fit_around_path(app->status, {deep}, 15, 408, 2, false);
  EXPECT_NE(shown.find("…"), std::string::npos) << shown;
  EXPECT_TRUE(shown.ends_with(": Not a directory. Choose another folder.")) << shown;
  EXPECT_TRUE(shown.starts_with("Not installed: the folder /")) << shown;
  EXPECT_FALSE(fit_lines(shown, 15, 408, 2, false).cut);
  // A status that fits stays whole; one without the folder is left to the usual cut.
  EXPECT_EQ(fit_around_path("Not installed: x", {deep}, 15, 408, 2, false), "Not installed: x");
  EXPECT_EQ(fit_around_path(app->status, {"/elsewhere"}, 15, 408, 2, false), app->status);
}

// A zenity that records its arguments, waits for the test's word and answers with it.
struct FakePicker {
  TempDir dir;
  FakePicker() {
    write_file(dir / "zenity",
               "#!/bin/sh\n"
               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$ZENITY_DIR/args.part\"\n"
               "mv \"$ZENITY_DIR/args.part\" \"$ZENITY_DIR/args\"\n"
               "while [ ! -e \"$ZENITY_DIR/go\" ]; do sleep 0.02; done\n"
               "code=$(cat \"$ZENITY_DIR/go\")\n"
               "[ \"$code\" = 0 ] && cat \"$ZENITY_DIR/answer\"\n"
               "exit \"$code\"\n");
    fs::permissions(dir / "zenity", fs::perms::owner_all);
    ::setenv("ZENITY_DIR", dir.path().c_str(), 1);
    ::setenv("PATH", (dir.path().string() + ":" + StandinEnv::standins().string() + ":/usr/bin:/bin").c_str(), 1);
  }
  bool opened() const { return fs::exists(dir / "args"); }
  std::string args() const { return read_file(dir / "args"); }
  void answer(int code, const std::string& folder = "") {
    write_file(dir / "answer", folder + "\n");
    write_file(dir / "go", std::to_string(code));
  }
};

TEST_F(Screens, ChangeOpensThePickerWhileFramesGoOnAndTakesThePickedFolder) {
  FakePicker picker;
  open(Screen::Setup);
  app->folder_text = "/srv/games/Q472";
  const auto change = change_button(frame());
  ASSERT_TRUE(change) << "no Change… button drawn";
  click(*change);
  EXPECT_TRUE(app->folder_picking);
  ASSERT_TRUE(frames_until([&] { return picker.opened(); }));
  EXPECT_EQ(picker.args(), "--file-selection\n--directory\n--title=Where to install Q472\n--filename=/srv/games/\n");

  // While the dialog is open, neither INSTALL nor the row answers.
  EXPECT_EQ(face_at_right(frame()), &app->textures.play_d);
  click(kInstallAt);
  click(*change);
  EXPECT_TRUE(started.empty());
  EXPECT_TRUE(env.calls().empty());

  picker.answer(0, "/picked/Games");
  ASSERT_TRUE(frames_until([&] { return !app->folder_picking; }));
  EXPECT_EQ(app->folder_text, "/picked/Games/Q472");
  EXPECT_EQ(face_at_right(frame()), &app->textures.play_n);
}

TEST_F(Screens, ACancelledPickerChangesNothing) {
  FakePicker picker;
  open(Screen::Setup, Json{{"install_name", "Other"}});
  app->folder_text = "Q472";
  click(*change_button(frame()));
  ASSERT_TRUE(frames_until([&] { return picker.opened(); }));
  // A single relative name: no start folder, the picker chooses.
  EXPECT_EQ(picker.args(), "--file-selection\n--directory\n--title=Where to install Q472\n");
  picker.answer(1);
  ASSERT_TRUE(frames_until([&] { return !app->folder_picking; }));
  EXPECT_EQ(app->folder_text, "Q472");
}

TEST_F(Screens, APickerThatCannotStartCountsAsCancelledWithOneLine) {
  TempDir empty;
  ::setenv("PATH", empty.path().c_str(), 1);
  open(Screen::Setup);
  app->folder_text = "/srv/games/Q472";
  const auto change = change_button(frame());
  ASSERT_TRUE(change);
  testing::internal::CaptureStderr();
  click(*change);
  const bool ended = frames_until([&] { return !app->folder_picking; });
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended);
  EXPECT_EQ(err, "The folder picker could not open (zenity was not found).\n");
  EXPECT_EQ(app->folder_text, "/srv/games/Q472");
}

// ---- uninstall

// The safe choice sits where INSTALL and PLAY sit on the other screens, in their gold;
// REMOVE, left of it, is tinted so that it never passes for the safe one.
TEST_F(Screens, KeepHoldsThePrimaryPlaceAndRemoveLooksDangerous) {
  open(Screen::Uninstall);
  ImDrawData* d = frame();
  std::optional<ImU32> keep_tint, remove_tint;
  for (const auto& s : shapes(d)) {
    if (s.texture != app->textures.play_n->id || s.vertices.empty()) continue;
    const Box b = box_of(s.vertices);
    if (b.x0 >= 919 && b.x1 <= 1241 && b.y0 >= 599 && b.y1 <= 689) keep_tint = s.vertices[0].col;
    if (b.x0 >= 579 && b.x1 <= 901 && b.y0 >= 599 && b.y1 <= 689) remove_tint = s.vertices[0].col;
  }
  ASSERT_TRUE(keep_tint && remove_tint) << "a button is missing from its place";
  EXPECT_EQ(*keep_tint, IM_COL32_WHITE);
  const auto red = [](ImU32 c) { return (c >> IM_COL32_R_SHIFT) & 0xFF; };
  const auto green = [](ImU32 c) { return (c >> IM_COL32_G_SHIFT) & 0xFF; };
  EXPECT_GT(red(*remove_tint), 2 * green(*remove_tint)) << "REMOVE is not tinted red";
}

TEST_F(Screens, RemoveTakesShortcutsAndEntryAwayStartsTheDelayedRemovalAndCloses) {
  TempDir games;
  const fs::path folder = games / "Q472";
  const std::string command = "ping -n 3 127.0.0.1 >NUL & rmdir /S /Q \"" + folder.string() + "\"";
  // The shortcuts there, and already gone: reg and cmd run all the same.
  for (bool shortcuts : {true, false}) {
    SCOPED_TRACE(shortcuts ? "shortcuts there" : "shortcuts gone");
    fs::remove(env.log);
    started.clear();
    ctx->commands.clear();
    if (shortcuts) {
      write_file(env.start_menu_link(), "x");
      write_file(env.desktop_link(), "x");
    }
    open(Screen::Uninstall);
    app->folder = folder;
    click(kRemoveAt);
    EXPECT_FALSE(fs::exists(env.start_menu_link()));
    EXPECT_FALSE(fs::exists(env.desktop_link()));
    EXPECT_EQ(env.calls(), (std::vector<std::vector<std::string>>{{"reg", "delete", kUninstallKey, "/f"}}));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].program, fs::path("cmd"));
    EXPECT_EQ(started[0].args, std::vector<std::string>{"/C"});
    EXPECT_EQ(started[0].raw, command);
    EXPECT_EQ(started[0].creation_flags, 0x08000008u);
    EXPECT_TRUE(closed());
    EXPECT_EQ(app->status, "");
  }
}

TEST_F(Screens, RemoveUsesTheShortcutNameButTheFixedKey) {
  write_file(env.start_menu_link("Other"), "x");
  write_file(env.start_menu_link(), "x");
  open(Screen::Uninstall, Json{{"install_name", "Other"}});
  app->folder = env.root / "Other";
  click(kRemoveAt);
  EXPECT_FALSE(fs::exists(env.start_menu_link("Other")));
  EXPECT_TRUE(fs::exists(env.start_menu_link()));
  EXPECT_EQ(env.calls(), (std::vector<std::vector<std::string>>{{"reg", "delete", kUninstallKey, "/f"}}));
}

TEST_F(Screens, ARemovalThatCannotStartSaysWhyAndTheWindowStays) {
  start_error = "No such file or directory";
  open(Screen::Uninstall);
  app->folder = env.root / "Q472";
  click(kRemoveAt);
  EXPECT_EQ(app->status, "Not removed: No such file or directory");
  EXPECT_EQ(env.calls_of("reg").size(), 1u);
  EXPECT_FALSE(closed());
  EXPECT_EQ(app->screen, Screen::Uninstall);
  EXPECT_TRUE(red_text_in_panel(frame()));
}

TEST_F(Screens, RemoveRefusesAFolderTheCommandWouldReadOtherwiseBeforeTouchingAnything) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/home/%USERNAME%/Q472", "/home/%USERNAME%/Q472: the name holds %, which Windows would read as a variable"},
      {"Games/Q472", "Games/Q472: not a full path"},
      {"/", "/: the root of a drive"},
      {"/tmp/..", "/tmp/..: the root of a drive"},
  };
  write_file(env.start_menu_link(), "x");
  write_file(env.desktop_link(), "x");
  for (const auto& [folder, why] : cases) {
    open(Screen::Uninstall);
    app->folder = folder;
    click(kRemoveAt);
    EXPECT_EQ(app->status, "Not removed: " + why);
    EXPECT_TRUE(red_text_in_panel(frame()));
    EXPECT_EQ(app->screen, Screen::Uninstall);
  }
  EXPECT_TRUE(fs::exists(env.start_menu_link()));
  EXPECT_TRUE(fs::exists(env.desktop_link()));
  EXPECT_TRUE(env.calls().empty());
  EXPECT_TRUE(started.empty());
  EXPECT_FALSE(closed());
}

TEST_F(Screens, KeepGoesToMainAndStartsTheCheckOnlyWhileItIsPending) {
  // The check asks a port where nothing listens: a started check ends Failed at once.
  const Json config{{"host_url", "https://127.0.0.1:1"}};
  const std::vector<CheckResult> ended = {CheckReady{Manifest{}}, CheckFailed{"the host said 500"}};
  for (const auto& before : ended) {
    open(Screen::Uninstall, config);
    app->check_result.replace(before);
    click(kKeepAt);
    EXPECT_EQ(app->screen, Screen::Main);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(app->check_result.copy(), before);
  }
  open(Screen::Uninstall, config);
  click(kKeepAt);
  EXPECT_EQ(app->screen, Screen::Main);
  bool answered = false;
  for (int i = 0; i < 500 && !answered; ++i) {
    answered = !std::holds_alternative<CheckPending>(app->check_result.copy());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(answered) << "no check started";
  EXPECT_TRUE(started.empty());
  EXPECT_TRUE(env.calls().empty());
}

TEST_F(Screens, AStatusStaysAcrossScreensUntilAnotherErrorReplacesIt) {
  open(Screen::Uninstall, Json{{"host_url", "https://127.0.0.1:1"}});
  app->folder = "Games/Q472";
  click(kRemoveAt);
  const std::string first = "Not removed: Games/Q472: not a full path";
  EXPECT_EQ(app->status, first);
  click(kKeepAt);
  EXPECT_EQ(app->screen, Screen::Main);
  frame();
  EXPECT_EQ(app->status, first);
  app->screen = Screen::Uninstall;
  EXPECT_TRUE(red_text_in_panel(frame()));
  app->folder = "/";
  click(kRemoveAt);
  EXPECT_EQ(app->status, "Not removed: /: the root of a drive");
}

}  // namespace
