// The window's per-frame update over scripted headless frames: the start time and the
// repaint policy, the refused token, and the first sync that starts by itself.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "records/account.h"
#include "support/site_host.h"
#include "sync/signed_manifest.h"
#include "window/frame_fixture.h"

using namespace q472;

namespace fs = std::filesystem;
using namespace testing_support;
using window_test::app_frame;

namespace {

// Repaint delays in seconds that a frame requests: fast while something is running or in the first
// second, slow otherwise.
constexpr double kFast = 0.016;
constexpr double kSlow = 0.25;

// Runs frames a few milliseconds apart until `done` holds after a frame.
template <class F>
bool frames_until(fw::HeadlessContext& ctx, LauncherApp& app, double& now, F done) {
  // Up to 2000 frames with a 10 ms sleep each, about 20 s of wall time. The frame clock advances
  // 0.016 s per frame no matter how long the wait was.
  for (int i = 0; i < 2000; ++i) {
    now += 0.016;
    app_frame(ctx, app, now);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The window runs on a headless context, with two parallel downloads and the host URL taken from
// the config.
struct MainApp {
  std::unique_ptr<fw::HeadlessContext> ctx = window_test::make_context();
  std::unique_ptr<LauncherApp> app;
  TempDir dir;
  MainApp(const std::string& host_url, Screen screen = Screen::Main) {
    Json config = Json::parse(R"({"parallel": 2})");
    config["host_url"] = host_url;
    app = window_test::make_app(*ctx, config, screen);
    // The folder is set after make_app returns, so the account and installed state are read from
    // and written to the temporary directory.
    app->folder = dir.path();
  }
};

// Only the latest request for each file and pack blob is checked for an Authorization header.
bool any_blob_request_carried_a_token(SiteHost& host, const Manifest& m) {
  std::vector<std::string> shas;
  for (const auto& e : m.files) shas.push_back(e.sha256.hex());
  for (const auto& p : m.packs) shas.push_back(p.sha256.hex());
  for (const auto& sha : shas) {
    const auto h = host.control().last_headers("/blobs/" + sha);
    if (h.find("Authorization") != h.end()) return true;
  }
  return false;
}

// The blob request count over all files and packs; the tests compare two counts to show that no
// further download ran.
std::uint64_t blob_hits(SiteHost& host, const Manifest& m) {
  std::uint64_t n = 0;
  for (const auto& e : m.files) n += host.control().hits("/blobs/" + e.sha256.hex());
  for (const auto& p : m.packs) n += host.control().hits("/blobs/" + p.sha256.hex());
  return n;
}

}  // namespace

TEST(AppUpdate, HostBaseUrlDropsEveryTrailingSlash) {
  EXPECT_EQ(host_base_url(Json::parse(R"({"host_url": "https://h.example"})")), "https://h.example");
  // Every trailing slash is dropped, not just one. A host_url that is not a string, or is missing,
  // yields an empty base.
  EXPECT_EQ(host_base_url(Json::parse(R"({"host_url": "https://h.example///"})")), "https://h.example");
  EXPECT_EQ(host_base_url(Json::parse(R"({"host_url": 5})")), "");
  EXPECT_EQ(host_base_url(Json()), "");
}

TEST(AppUpdate, FirstSecondRepaintsFastThenEveryQuarterSecond) {
  MainApp m("https://127.0.0.1:1", Screen::Setup);
  // The first frame at 12.5 sets start_time. Frames at 13.0 and 13.49 are under one second later
  // and repaint fast, while 13.5 is exactly one second later and already repaints slowly.
  for (double t : {12.5, 13.0, 13.49, 13.5, 20.0}) app_frame(*m.ctx, *m.app, t);
  EXPECT_EQ(m.app->start_time, 12.5);
  EXPECT_EQ(m.ctx->repaint_requests, (std::vector<double>{kFast, kFast, kFast, kSlow, kSlow}));
}

TEST(AppUpdate, ARunningSyncALoopOrALibraryJobKeepsRepaintingFast) {
  {
    // The demo's running state never ends by itself.
    MainApp m("https://127.0.0.1:1", Screen::Setup);
    // A progress record with a message and neither done nor error set. With sync_busy raised,
    // frames keep repainting fast even at t=100.
    Progress running;
    running.message = "Downloading";
    m.app->progress.replace(running);
    m.app->sync_busy = true;
    for (double t : {0.5, 5.0, 100.0}) app_frame(*m.ctx, *m.app, t);
    EXPECT_EQ(m.ctx->repaint_requests, (std::vector<double>{kFast, kFast, kFast}));
    EXPECT_TRUE(m.app->sync_busy);
  }
  {
    MainApp m("https://127.0.0.1:1", Screen::Setup);
    // While the background loop holds a frame receiver, every frame repaints fast.
    auto [sender, receiver] = make_channel<fw::RgbaImage>(kLoopChannelCapacity);
    m.app->background_loop.frames.emplace(std::move(receiver));
    for (double t : {0.5, 5.0, 100.0}) app_frame(*m.ctx, *m.app, t);
    EXPECT_EQ(m.ctx->repaint_requests, (std::vector<double>{kFast, kFast, kFast}));
  }
  {
    MainApp m("https://127.0.0.1:1", Screen::Library);
    m.app->library.emplace();
    // A running library job keeps repaints fast; the frame after it stops falls back to slow.
    m.app->library->jobs["map-pack"].running = true;
    app_frame(*m.ctx, *m.app, 0.5);
    app_frame(*m.ctx, *m.app, 5.0);
    m.app->library->jobs["map-pack"].running = false;
    app_frame(*m.ctx, *m.app, 6.0);
    EXPECT_EQ(m.ctx->repaint_requests, (std::vector<double>{kFast, kFast, kSlow}));
  }
}

TEST(AppUpdate, ARefusedTokenIsForgottenAndSavedOnce) {
  MainApp m("https://127.0.0.1:1");
  m.app->name = "Mira";
  m.app->token = "old-token";
  m.app->offline_proof = "proof";
  m.app->check_result.replace(CheckFailed{kRefusedLoginText});
  // The raised flag is what makes the next frame handle the refused login.
  m.app->logged_out->store(true);
  app_frame(*m.ctx, *m.app, 1.0);

  // The frame clears the token in memory, lowers the flag and resets the result to Pending. It
  // then saves the account with an empty token while keeping the name and the offline proof.
  EXPECT_EQ(m.app->token, "");
  EXPECT_FALSE(m.app->logged_out->load());
  EXPECT_EQ(m.app->check_result.copy(), CheckResult(CheckPending{}));
  const Account saved = read_account(m.dir.path());
  EXPECT_EQ(saved.name, "Mira");
  EXPECT_EQ(saved.token, "");
  EXPECT_EQ(saved.offline_proof, "proof");

  // Handled once: later frames neither write again nor reset the result.
  fs::remove(data_dir(m.dir.path()) / "account.json");
  // Only the result is set again, not the flag, so later frames treat it as already handled.
  m.app->check_result.replace(CheckFailed{kRefusedLoginText});
  app_frame(*m.ctx, *m.app, 2.0);
  app_frame(*m.ctx, *m.app, 3.0);
  EXPECT_FALSE(fs::exists(data_dir(m.dir.path()) / "account.json"));
  EXPECT_EQ(m.app->check_result.copy(), CheckResult(CheckFailed{kRefusedLoginText}));
}

TEST(AppUpdate, TheFirstSyncStartsInTheFrameThatFirstSeesReadyAndCarriesNoToken) {
  SiteHost host;
  const Manifest list = host.publish({{"game.exe", "game"}, {"data/a.txt", "aaa"}, {"data/b.txt", "bbbb"}});
  // The trailing slash in the host URL is dropped before the blob URLs are built.
  MainApp m(host.base() + "/");
  m.app->token = "secret-token";
  double now = 1.0;
  app_frame(*m.ctx, *m.app, now);
  // Without a Ready result the first frame starts nothing.
  EXPECT_FALSE(m.app->sync_busy);

  m.app->check_result.replace(CheckReady{list});
  // The sync starts in the very frame that first sees Ready.
  app_frame(*m.ctx, *m.app, now += 0.016);
  EXPECT_TRUE(m.app->sync_busy);
  ASSERT_TRUE(frames_until(*m.ctx, *m.app, now, [&] { return !m.app->sync_busy; }));

  const Progress p = m.app->progress.copy();
  EXPECT_TRUE(p.done) << p.error.value_or("");
  EXPECT_FALSE(p.message.empty());
  ASSERT_TRUE(m.app->installed);
  EXPECT_EQ(m.app->installed->build, list.build);
  EXPECT_EQ(read_file(m.dir / "data/b.txt"), "bbbb");
  // The account token set above never reaches any blob download.
  EXPECT_FALSE(any_blob_request_carried_a_token(host, list));

  // The record's message is no longer empty: no second sync by itself.
  const auto hits = blob_hits(host, list);
  for (int i = 0; i < 5; ++i) app_frame(*m.ctx, *m.app, now += 0.016);
  EXPECT_FALSE(m.app->sync_busy);
  EXPECT_EQ(blob_hits(host, list), hits);
}

TEST(AppUpdate, OnlyTheMainScreenStartsASyncByItself) {
  SiteHost host;
  const Manifest list = host.publish({{"game.exe", "game"}});
  for (Screen s : {Screen::Setup, Screen::Uninstall, Screen::Crash, Screen::Library}) {
    SCOPED_TRACE(static_cast<int>(s));
    MainApp m(host.base(), s);
    m.app->check_result.replace(CheckReady{list});
    app_frame(*m.ctx, *m.app, 1.0);
    app_frame(*m.ctx, *m.app, 2.0);
    EXPECT_FALSE(m.app->sync_busy);
    EXPECT_EQ(m.app->progress.copy().message, "");
  }
  EXPECT_EQ(blob_hits(host, list), 0u);
}

TEST(AppUpdate, ASyncErrorEndsTheSyncAndNothingRestartsIt) {
  SiteHost host;
  // pack_under is set to 0, and the list holds game.exe as files[0], whose blob the fault below
  // targets.
  const Manifest list = host.publish({{"game.exe", "game"}}, [] {
    q472_publish::GameOptions o;
    o.pack_under = 0;
    return o;
  }());
  host.control().set_fault("/blobs/" + list.files[0].sha256.hex(), q472_host::Fault::answer(500));
  MainApp m(host.base());
  Manifest stale;
  stale.build = 7;
  // A stale installed record is held only in memory. Once the failed sync ends, installed is read
  // back from the folder, which leaves it empty.
  m.app->installed = stale;
  m.app->check_result.replace(CheckReady{list});
  double now = 1.0;
  app_frame(*m.ctx, *m.app, now);
  ASSERT_TRUE(m.app->sync_busy);
  ASSERT_TRUE(frames_until(*m.ctx, *m.app, now, [&] { return !m.app->sync_busy; }));
  EXPECT_TRUE(m.app->progress.copy().error);
  // Read again from the folder, which holds no installed state.
  EXPECT_FALSE(m.app->installed);

  const auto hits = blob_hits(host, list);
  for (int i = 0; i < 5; ++i) app_frame(*m.ctx, *m.app, now += 0.016);
  EXPECT_FALSE(m.app->sync_busy);
  EXPECT_EQ(blob_hits(host, list), hits);

  // A retry is not ended by the previous sync's error still in the record.
  host.control().clear_faults();
  // A manual start_sync after the error runs a full sync to done.
  m.app->start_sync();
  app_frame(*m.ctx, *m.app, now += 0.016);
  EXPECT_TRUE(m.app->sync_busy);
  ASSERT_TRUE(frames_until(*m.ctx, *m.app, now, [&] { return !m.app->sync_busy; }));
  EXPECT_TRUE(m.app->progress.copy().done) << m.app->progress.copy().error.value_or("");
  ASSERT_TRUE(m.app->installed);
  EXPECT_EQ(m.app->installed->build, list.build);
}

TEST(AppUpdate, NoSyncWithoutAReadyCheckOrWithABrokenSlot) {
  MainApp m("https://127.0.0.1:1");
  // start_sync does nothing while the check is Pending or Failed.
  m.app->start_sync();
  EXPECT_FALSE(m.app->sync_busy);
  m.app->check_result.replace(CheckFailed{"the host said 500"});
  m.app->start_sync();
  EXPECT_FALSE(m.app->sync_busy);

  // A check thread that died holding the slot: Pending for the window's life.
  m.app->check_result.break_slot();
  m.app->progress.break_slot();
  // A replace into a broken slot is dropped, so the check reads Pending and neither frames nor
  // start_sync begin a sync.
  m.app->check_result.replace(CheckReady{Manifest{}});
  app_frame(*m.ctx, *m.app, 1.0);
  app_frame(*m.ctx, *m.app, 2.0);
  EXPECT_EQ(m.app->check_result.copy(), CheckResult(CheckPending{}));
  EXPECT_FALSE(m.app->sync_busy);
  m.app->start_sync();
  EXPECT_FALSE(m.app->sync_busy);
}

TEST(AppUpdate, StartCheckPostsIntoTheAppsSlots) {
  SiteHost host;
  const Manifest list = host.publish({{"game.exe", "game"}});
  // Three trailing slashes are trimmed the same way as one.
  MainApp m(host.base() + "///");
  m.app->token = "tok-5";
  // start_check posts into the app's own slots from its thread, so the test waits on frames for
  // the sync that follows.
  m.app->start_check();
  double now = 1.0;
  // The first sync follows the check by itself.
  ASSERT_TRUE(frames_until(*m.ctx, *m.app, now, [&] {
    return m.app->progress.copy().done || m.app->progress.copy().error;
  }));
  EXPECT_EQ(m.app->check_result.copy(), CheckResult(CheckReady{list}));
  const auto h = host.control().last_headers("/manifest-windows.signed");
  ASSERT_NE(h.find("Authorization"), h.end());
  EXPECT_EQ(h.find("Authorization")->second, "Bearer tok-5");
  // The host's news card has replaced the built-in cards in the app's slot.
  EXPECT_EQ(m.app->news.copy().at(0).title, "Build 1 is out");
}
