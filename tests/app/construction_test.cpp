// The window's application as the framework builds it: the first screen and folder,
// the account, the update marker, the demo states and the workers it starts.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/embedded.h"
#include "core/text.h"
#include "records/account.h"
#include "support/site_host.h"
#include "window/frame_fixture.h"

using namespace q472;

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// The executable path put first in every argument list, standing in the place of the program's own
// path.
const std::string kExe = "/opt/q472/Q472 Launcher.exe";

Json builtin_config() { return Json::parse(embedded_text("launcher.json")); }

// The built-in configuration without the library's list address, so that opening the
// library starts no request.
Json quiet_config() {
  Json c = builtin_config();
  c["library"].erase("list_url");
  return c;
}

// Builds a LauncherApp from the built-in data files and a chosen configuration, arguments,
// launcher folder, executable and pending crash report; each with_ call replaces one input and
// returns the builder for chaining.
struct Build {
  // By default the library's list address is removed, so nothing a test builds starts a network
  // request on its own.
  Json config = quiet_config();
  std::vector<std::string> args;
  std::optional<fs::path> launcher_dir;
  std::optional<fs::path> exe;
  std::optional<CrashReport> pending;

  Build& with_config(Json c) { config = std::move(c); return *this; }
  Build& with_args(std::vector<std::string> a) { args = std::move(a); return *this; }
  Build& installed_at(fs::path p) { launcher_dir = std::move(p); return *this; }
  Build& running_as(fs::path p) { exe = std::move(p); return *this; }
  Build& with_pending(CrashReport r) { pending = std::move(r); return *this; }

  // The configuration is serialised to text, as the app would read it from a file, before being
  // handed over.
  std::unique_ptr<LauncherApp> operator()(fw::Context& ctx) const {
    const std::string text = config.dump();
    AppInputs in;
    in.config_text = text;
    in.pixel_art_text = embedded_text("pixel_art.json");
    in.game_ui_text = embedded_text("game_ui.json");
    in.products_text = embedded_text("products.json");
    in.args = args;
    // kExe goes in front so the app sees the test's arguments after its own path, as in a real
    // command line.
    in.args.insert(in.args.begin(), kExe);
    in.launcher_dir = launcher_dir;
    in.exe = exe;
    in.pending_crash = pending;
    return LauncherApp::create_with(ctx, std::move(in));
  }
};

// A folder that holds the install marker, as an installed launcher's folder does.
void mark_installed(const fs::path& folder) {
  fs::create_directories(data_dir(folder));
  write_file(data_dir(folder) / "launcher", "");
}

// Polls up to 1200 times at 25 ms apart, about thirty seconds in all, and returns false if done
// never holds.
template <class F>
bool wait_until(F done) {
  for (int i = 0; i < 1200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

std::string header_value(const httplib::Headers& headers, const std::string& name) {
  auto it = headers.find(name);
  return it == headers.end() ? std::string("<none>") : it->second;
}

// Gives screens readable names for EXPECT_STREQ messages; "?" covers any value outside the five
// cases.
const char* screen_name(Screen s) {
  switch (s) {
    case Screen::Setup: return "Setup";
    case Screen::Main: return "Main";
    case Screen::Uninstall: return "Uninstall";
    case Screen::Crash: return "Crash";
    case Screen::Library: return "Library";
  }
  return "?";
}

}  // namespace

// choose_screen is checked against a table of arguments, configuration, whether the launcher runs
// from an installed folder and whether a crash report is pending.
TEST(ScreenChoice, FirstMatchingRowWins) {
  const fs::path installed = "/games/Q472";
  // The library counts as on only for the number 1: the row whose "on" is the string "1" expects
  // the installed folder's Main screen.
  const Json library_on = Json::parse(R"({"library": {"on": 1}})");
  const Json library_off = Json::parse(R"({"library": {"on": 0}})");
  const Json library_text = Json::parse(R"({"library": {"on": "1"}})");
  struct Case {
    std::vector<std::string> args;
    Json config;
    bool in_install;
    bool pending;
    Screen want;
  };
  // Traced examples: "--library=1" is not the bare flag and keeps Main; "--mode=Main" is an
  // unknown word, so library options go off and an installed folder gives Main, while adding
  // "--library" elsewhere gives Setup; with two --mode= arguments the first one is used.
  const std::vector<Case> cases = {
      {{}, library_off, true, false, Screen::Main},
      {{}, library_off, false, false, Screen::Setup},
      {{}, library_on, true, false, Screen::Library},
      {{}, library_on, false, false, Screen::Library},
      {{}, library_text, true, false, Screen::Main},
      {{"--library"}, library_off, true, false, Screen::Library},
      {{"--library=1"}, library_off, true, false, Screen::Main},
      // The uninstall entry's command wins over the library in an installed folder only.
      {{"--uninstall"}, library_off, true, false, Screen::Uninstall},
      {{"--uninstall"}, library_on, true, false, Screen::Uninstall},
      {{"--uninstall", "--library"}, library_off, true, false, Screen::Uninstall},
      {{"--uninstall"}, library_on, false, false, Screen::Library},
      {{"--uninstall"}, library_off, false, false, Screen::Setup},
      // --mode= decides first; a word it does not know keeps the base screen and still
      // turns the library options off.
      {{"--mode=setup"}, library_on, true, false, Screen::Setup},
      {{"--mode=main"}, library_on, false, false, Screen::Main},
      {{"--mode=uninstall"}, library_off, false, false, Screen::Uninstall},
      {{"--mode=library"}, library_off, true, false, Screen::Library},
      {{"--mode=crash"}, library_on, true, false, Screen::Crash},
      {{"--mode=Main"}, library_on, true, false, Screen::Main},
      {{"--mode=Main", "--library"}, library_on, false, false, Screen::Setup},
      {{"--mode="}, library_on, true, false, Screen::Main},
      {{"--mode=setup", "--uninstall"}, library_off, true, false, Screen::Setup},
      {{"--mode=main", "--mode=setup"}, library_off, false, false, Screen::Main},
      // A pending report wins over everything.
      {{"--mode=main"}, library_on, true, true, Screen::Crash},
      {{"--uninstall"}, library_off, true, true, Screen::Crash},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), kExe);
    std::string trace;
    for (const auto& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace + c.config.dump() + (c.in_install ? " installed" : " elsewhere") +
                 (c.pending ? " pending" : ""));
    // The installed folder is passed only for the installed rows; elsewhere the folder is left to
    // choose_screen's own default.
    const ScreenChoice got =
        choose_screen(args, c.config, c.in_install ? std::optional<fs::path>(installed) : std::nullopt, c.pending);
    EXPECT_STREQ(screen_name(got.screen), screen_name(c.want));
    // Only installed rows check the folder: they must keep the install folder; the other rows'
    // folder is covered by the next test.
    if (c.in_install) {
      EXPECT_EQ(got.folder, installed);
    }
  }
}

// Without an install, the folder is default_install_dir of the configured install_name; a name
// that is not a string, or no configuration at all, falls back to "Q472".
TEST(ScreenChoice, TheFolderComesFromTheInstallOrTheInstallNameAndDirReplacesIt) {
  const Json named = Json::parse(R"({"install_name": "Other Game"})");
  EXPECT_EQ(choose_screen({kExe}, named, std::nullopt, false).folder, default_install_dir("Other Game"));
  EXPECT_EQ(choose_screen({kExe}, Json::parse(R"({"install_name": 7})"), std::nullopt, false).folder,
            default_install_dir("Q472"));
  EXPECT_EQ(choose_screen({kExe}, Json(), std::nullopt, false).folder, default_install_dir("Q472"));

  // A Windows-style path given with --dir= is kept exactly as typed, which path_text shows even on
  // a system with other separators.
  const ScreenChoice dir = choose_screen({kExe, "--mode=setup", "--dir=D:\\Games\\Q472"}, named, std::nullopt, false);
  EXPECT_EQ(dir.screen, Screen::Setup);
  EXPECT_EQ(path_text(dir.folder), "D:\\Games\\Q472");
  // --dir= changes the folder, never the screen.
  const ScreenChoice installed = choose_screen({kExe, "--dir=/elsewhere"}, Json(), fs::path("/games/Q472"), false);
  EXPECT_EQ(installed.screen, Screen::Main);
  EXPECT_EQ(installed.folder, fs::path("/elsewhere"));
}

// A setup-mode app starts idle: every worker slot holds its initial value, no check runs, and
// nothing is installed until the folder says so.
TEST(AppConstruction, SetupWithDirShowsThatFolderAndReadsItsState) {
  TempDir dir;
  auto ctx = window_test::make_context();
  auto app = Build().with_args({"--mode=setup", "--dir=" + dir.path().string()})(*ctx);
  EXPECT_EQ(app->screen, Screen::Setup);
  EXPECT_EQ(app->folder, dir.path());
  EXPECT_EQ(app->folder_text, path_text(dir.path()));
  EXPECT_FALSE(app->installed);
  EXPECT_FALSE(app->crash_report);
  EXPECT_FALSE(app->library);
  EXPECT_EQ(app->check_result.copy(), CheckResult(CheckPending{}));
  EXPECT_EQ(app->progress.copy().message, "");
  EXPECT_FALSE(app->stop->load());
  EXPECT_FALSE(app->logged_out->load());
  EXPECT_EQ(app->crash_send.copy().stage, CrashSendState::Stage::Idle);
  EXPECT_EQ(app->new_launcher_version.copy(), std::nullopt);
  EXPECT_FALSE(app->launcher_update_result.copy());
  EXPECT_EQ(app->start_time, 0.0);
  EXPECT_FALSE(app->sync_busy);
  EXPECT_FALSE(app->background_loop.frames);
  // The built-in cards, without those marked coop.
  EXPECT_EQ(app->news.copy(), news_cards(builtin_config()));
  EXPECT_FALSE(app->news.copy().empty());
  // The textures have been loaded during construction, so the logo handle is already set.
  EXPECT_TRUE(app->textures.logo);

  // The installed state is read from the folder.
  Manifest m;
  // A manifest written as installed.json into the folder's data directory is what a second build
  // reads back as the installed state.
  m.name = "0.3.9";
  m.build = 39;
  fs::create_directories(data_dir(dir.path()));
  write_file(data_dir(dir.path()) / "installed.json", write_manifest_json(m));
  auto again = Build().with_args({"--mode=setup", "--dir=" + dir.path().string()})(*ctx);
  ASSERT_TRUE(again->installed);
  EXPECT_EQ(again->installed->build, 39);
}

// The account file is read leniently: a missing file, a JSON array, cut-off JSON or a bare string
// all give an empty account; extra keys are ignored, and a name that is not a string becomes empty
// while a valid token is still kept.
TEST(AppConstruction, AccountFileVariants) {
  struct Case {
    const char* file;  // nullptr: no file
    Account want;
  };
  const std::vector<Case> cases = {
      {nullptr, {}},
      {R"({"name": "Mira", "token": "t-1", "offline_proof": "p-1", "extra": 3})", {"Mira", "t-1", "p-1"}},
      {R"({"name": 5, "token": "t-2"})", {"", "t-2", ""}},
      {R"(["Mira", "t-3", "p-3"])", {}},
      {R"({"name": "Mira")", {}},
      {"\"text\"", {}},
  };
  auto ctx = window_test::make_context();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "no file");
    TempDir dir;
    if (c.file) write_file(data_dir(dir.path()) / "account.json", c.file);
    auto app = Build().with_args({"--mode=setup", "--dir=" + dir.path().string()})(*ctx);
    EXPECT_EQ(app->name, c.want.name);
    EXPECT_EQ(app->token, c.want.token);
    EXPECT_EQ(app->offline_proof, c.want.offline_proof);
  }
}

// The marker holds the version the launcher was updated to; only a Main screen takes it, trimming
// the "\r\n" ending to "0.2.0" and deleting the file, while every other screen leaves it in place.
TEST(AppConstruction, TheUpdateMarkerIsReadAndDeletedOnlyOnMain) {
  auto ctx = window_test::make_context();
  struct Case {
    std::vector<std::string> args;
    bool read;
  };
  const std::vector<Case> cases = {
      {{"--mode=main", "--demo"}, true},  {{"--mode=main"}, true},   {{}, false},  // the library is on
      {{"--mode=setup"}, false},          {{"--uninstall"}, false},  {{"--mode=crash"}, false},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const auto& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    TempDir dir;
    mark_installed(dir.path());
    const fs::path marker = data_dir(dir.path()) / "launcher_updated";
    write_file(marker, "0.2.0\r\n");
    auto app = Build().with_args(c.args).installed_at(dir.path())(*ctx);
    EXPECT_EQ(app->updated_to, c.read ? "0.2.0" : "");
    EXPECT_EQ(fs::exists(marker), !c.read);
  }
}

// The marker is read from the launcher's own install folder, never from the folder chosen with
// --dir=, and a marker that is not valid text is neither taken nor deleted.
TEST(AppConstruction, TheMarkerIsLookedForBesideTheLauncherAndLeftWhenNotText) {
  auto ctx = window_test::make_context();
  TempDir launcher, other;
  mark_installed(launcher.path());
  write_file(data_dir(other.path()) / "launcher_updated", "0.2.0");
  auto app = Build().with_args({"--mode=main", "--demo", "--dir=" + other.path().string()}).installed_at(launcher.path())(
      *ctx);
  EXPECT_EQ(app->folder, other.path());
  EXPECT_EQ(app->updated_to, "");
  EXPECT_TRUE(fs::exists(data_dir(other.path()) / "launcher_updated"));

  // The length 4 is given explicitly so the string holds the byte 0xff after "0.2", which makes
  // the content invalid as UTF-8 text.
  write_file(data_dir(launcher.path()) / "launcher_updated", std::string("0.2\xff", 4));
  app = Build().with_args({"--mode=main", "--demo"}).installed_at(launcher.path())(*ctx);
  EXPECT_EQ(app->updated_to, "");
  EXPECT_TRUE(fs::exists(data_dir(launcher.path()) / "launcher_updated"));

  // A folder in the marker's place cannot be read as text: it is left alone.
  fs::remove(data_dir(launcher.path()) / "launcher_updated");
  fs::create_directories(data_dir(launcher.path()) / "launcher_updated");
  app = Build().with_args({"--mode=main", "--demo"}).installed_at(launcher.path())(*ctx);
  EXPECT_EQ(app->updated_to, "");
  EXPECT_TRUE(fs::is_directory(data_dir(launcher.path()) / "launcher_updated"));
}

// Demo arguments fill the app with made-up states: the offered build is always 0.4.1 (41); "ready"
// or "updated" marks it as installed and finished, "update" offers a launcher update, and combined
// arguments apply together.
TEST(AppConstruction, DemoStatesInMemoryOnly) {
  auto ctx = window_test::make_context();
  struct Case {
    std::vector<std::string> args;
    bool finished;
    std::optional<std::string> offer;
    std::string updated_to;
  };
  const std::vector<Case> cases = {
      {{"--demo"}, false, std::nullopt, ""},
      {{"--demo", "--demo=ready"}, true, std::nullopt, ""},
      {{"--demo=update"}, false, "0.2.0", ""},
      {{"--demo=updated"}, true, std::nullopt, "0.2.0"},
      {{"--demo=update", "--demo=ready"}, true, "0.2.0", ""},
      {{"--demo-anything"}, false, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const auto& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    TempDir dir;
    std::vector<std::string> args = c.args;
    // --mode=main is added to every row, since the demo applies only on the main screen, as the
    // next test shows.
    args.push_back("--mode=main");
    args.push_back("--dir=" + dir.path().string());
    auto app = Build().with_args(args)(*ctx);

    // The demo reports a finished check without asking any server: its manifest lists no files,
    // packs or launcher.
    const CheckResult check = app->check_result.copy();
    ASSERT_TRUE(std::holds_alternative<CheckReady>(check));
    const Manifest& offered = std::get<CheckReady>(check).manifest;
    EXPECT_EQ(offered.name, "0.4.1");
    EXPECT_EQ(offered.build, 41);
    EXPECT_TRUE(offered.files.empty() && offered.packs.empty() && !offered.launcher);

    ASSERT_TRUE(app->installed);
    EXPECT_EQ(app->installed->name, c.finished ? "0.4.1" : "0.4.0");
    EXPECT_EQ(app->installed->build, c.finished ? 41 : 40);
    const Progress p = app->progress.copy();
    if (c.finished) {
      EXPECT_EQ(p.message, "Ready");
      EXPECT_TRUE(p.done);
      EXPECT_EQ(p.files_done, 214u);
      EXPECT_EQ(p.bytes_done, 1u);
      EXPECT_EQ(p.bytes_total, 1u);
    } else {
      EXPECT_EQ(p.message, "Downloading 214 file(s) · 12.4 MB/s");
      EXPECT_FALSE(p.done);
      EXPECT_EQ(p.files_done, 92u);
      EXPECT_EQ(p.files_total, 214u);
      EXPECT_EQ(p.bytes_done, 431'000'000u);
      EXPECT_EQ(p.bytes_total, 1'020'000'000u);
    }
    EXPECT_FALSE(p.error);
    EXPECT_TRUE(p.lines.empty());
    EXPECT_EQ(app->sync_busy, !c.finished);
    // The made-up account has a five-character name and a four-letter lowercase token.
    EXPECT_EQ(app->name.size(), 5u);
    EXPECT_EQ(app->token.size(), 4u);
    for (char ch : app->token) EXPECT_TRUE(ch >= 'a' && ch <= 'z');
    EXPECT_EQ(app->new_launcher_version.copy(), c.offer);
    EXPECT_EQ(app->updated_to, c.updated_to);
    // Nothing reaches the disk: the made-up account is never saved.
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
}

// Even with --demo, the library and crash screens keep the untouched initial states and an empty
// name.
TEST(AppConstruction, TheDemoIsNotAppliedOnTheLibraryOrTheCrashDialog) {
  auto ctx = window_test::make_context();
  TempDir dir;
  for (const char* mode : {"--mode=library", "--mode=crash"}) {
    SCOPED_TRACE(mode);
    auto app = Build().with_args({"--demo", mode, "--dir=" + dir.path().string()})(*ctx);
    EXPECT_EQ(app->check_result.copy(), CheckResult(CheckPending{}));
    EXPECT_FALSE(app->sync_busy);
    EXPECT_EQ(app->progress.copy().message, "");
    EXPECT_EQ(app->name, "");
  }
}

TEST(AppConstruction, CrashDialogTakesThePendingReportOrTheTestReport) {
  auto ctx = window_test::make_context();
  TempDir dir;
  auto test = Build().with_args({"--mode=crash", "--dir=" + dir.path().string()})(*ctx);
  EXPECT_EQ(test->screen, Screen::Crash);
  ASSERT_TRUE(test->crash_report);
  EXPECT_EQ(test->crash_report->kind, "panic");
  EXPECT_EQ(test->crash_report->version, "0.4.1");
  EXPECT_EQ(test->crash_report->build, "41");
  EXPECT_EQ(test->crash_report->exit_code, 101);
  EXPECT_NE(test->crash_report->panic.find("--crash-test"), std::string::npos);
  EXPECT_NE(test->crash_report->panic.find(":12"), std::string::npos);
  EXPECT_EQ(test->crash_report->panic.find('\n'), std::string::npos);
  EXPECT_EQ(test->crash_report->ram_mb, 0);
  EXPECT_FALSE(test->crash_report->offline);

  CrashReport pending;
  pending.kind = "exit";
  pending.exit_code = 3;
  pending.user = "Mira";
  // A pending report overrides --mode=main and opens the crash dialog with that report rather than
  // the test one.
  auto app = Build().with_args({"--mode=main", "--dir=" + dir.path().string()}).with_pending(pending)(*ctx);
  EXPECT_EQ(app->screen, Screen::Crash);
  ASSERT_TRUE(app->crash_report);
  EXPECT_EQ(app->crash_report->kind, "exit");
  EXPECT_EQ(app->crash_report->user, "Mira");
  // No check on the crash dialog.
  EXPECT_EQ(app->check_result.copy(), CheckResult(CheckPending{}));
}

// Opening the library deletes the .old file beside the running executable in the background, so
// the test waits for it to disappear while the executable itself stays.
TEST(AppConstruction, TheLibraryBranchOpensTheBuiltInListAndDeletesTheOldExecutable) {
  auto ctx = window_test::make_context();
  TempDir dir;
  const fs::path exe = dir / "Q472 Launcher.exe";
  write_file(exe, "new");
  write_file(dir / "Q472 Launcher.exe.old", "old");
  auto app = Build().with_args({"--dir=" + dir.path().string()}).running_as(exe)(*ctx);
  EXPECT_EQ(app->screen, Screen::Library);
  ASSERT_TRUE(app->library);
  EXPECT_FALSE(app->library->products.empty());
  // The built-in list's launcher row is not taken.
  EXPECT_FALSE(app->library->launcher_row);
  EXPECT_FALSE(app->crash_report);
  EXPECT_TRUE(wait_until([&] { return !fs::exists(dir / "Q472 Launcher.exe.old"); }));
  EXPECT_TRUE(fs::exists(exe));

  // The main screen leaves the old executable alone.
  write_file(dir / "Q472 Launcher.exe.old", "old");
  auto main_app = Build().with_args({"--mode=main", "--demo", "--dir=" + dir.path().string()}).running_as(exe)(*ctx);
  EXPECT_FALSE(main_app->library);
  // The pause gives a deletion time to happen if one had been started; the file still existing
  // afterward shows the main screen started none.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(fs::exists(dir / "Q472 Launcher.exe.old"));
}

// Two apps share one host: the demo one must make no request, and the real one must check and
// fetch news using the token from the account file.
TEST(AppConstruction, MainStartsTheCheckButNotWithADemoArgument) {
  SiteHost host;
  host.publish({{"game.exe", "game"}});
  auto ctx = window_test::make_context();
  TempDir dir;
  Json config = quiet_config();
  // The doubled trailing slash still leads to the host's own paths, as the hit counts on those
  // paths show.
  config["host_url"] = host.base() + "//";

  auto demo = Build().with_config(config).with_args({"--mode=main", "--demo", "--dir=" + dir.path().string()})(*ctx);
  // The account is written after the demo app is built and before the real one, so only the real
  // app can send it.
  write_file(data_dir(dir.path()) / "account.json", R"({"name": "Mira", "token": "tok-9"})");
  auto real = Build().with_config(config).with_args({"--mode=main", "--dir=" + dir.path().string()})(*ctx);
  ASSERT_TRUE(wait_until([&] {
    return std::holds_alternative<CheckReady>(real->check_result.copy()) && real->news.copy().size() == 1 &&
           real->news.copy()[0].title == "Build 1 is out";
  }));
  // The saved token goes out as a Bearer value in the Authorization header of the manifest
  // request.
  EXPECT_EQ(header_value(host.control().last_headers("/manifest-windows.signed"), "Authorization"), "Bearer tok-9");
  // Only the second window asked.
  EXPECT_EQ(host.control().hits("/manifest-windows.signed"), 1u);
  EXPECT_EQ(host.control().hits("/news.json"), 1u);
  EXPECT_EQ(std::get<CheckReady>(demo->check_result.copy()).manifest.name, "0.4.1");
}
