// The main screen in headless frames: what each state shows (status text, colour,
// button label and whether it may be pressed), the progress bar, the news column's fit
// and hover, the gear, the launcher update's offer and result, and the settings popup.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "support/test_support.h"
#include "sync/installed_record.h"
#include "sync/signed_manifest.h"
#include "window/app/status_text.h"
#include "window/frame_fixture.h"
#include "window/screens/main_screen.h"
#include "window/screens/news_layout.h"

using namespace q472;

using namespace window_test;

namespace {

constexpr Colour kGold = IM_COL32(0xe0, 0xb4, 0x52, 255);
constexpr Colour kText = IM_COL32(0xdd, 0xd2, 0xbc, 255);
constexpr Colour kDim = IM_COL32(0x9a, 0x8e, 0x7c, 255);
constexpr Colour kEnabledLabel = IM_COL32(255, 240, 214, 255);
constexpr Colour kDisabledLabel = IM_COL32(150, 150, 150, 255);

Manifest build(const std::string& name, bool launcher_row = false) {
  Manifest m;
  m.name = name;
  m.build = 7;
  if (launcher_row)
    m.launcher = Entry{"Q472 Launcher.exe", 10, Sha256Digest(std::string(64, 'a')), std::nullopt, 0, "0.3.0"};
  return m;
}

// A progress record that update() takes for a sync already under way or ended, so it
// starts none by itself.
Progress record(std::string message) {
  Progress p;
  p.message = std::move(message);
  return p;
}

struct Screen1280 {
  std::unique_ptr<fw::HeadlessContext> ctx;
  std::unique_ptr<LauncherApp> app;
  double t = 10.0;
  explicit Screen1280(Json config = Json::object(), ImVec2 size = ImVec2(1280, 720)) {
    ctx = make_context(size);
    app = make_app(*ctx, std::move(config));
    app->start_time = 1.0;  // past the fade-in
    app->news.replace({});
    app->progress.replace(record("Up to date"));
  }
  ImDrawData* frame() {
    t += 1.0 / 60;
    return app_frame(*ctx, *app, t);
  }
  ImDrawData* frames(double seconds) {
    ImDrawData* d = nullptr;
    for (double end = t + seconds; t < end;) d = frame();
    return d;
  }
  void click(ImVec2 at) { click_at(*ctx, at, [this] { frame(); }); }
};

// The box of every glyph vertex drawn in one colour inside a region.
Box text_box(ImDrawData* data, Colour colour, const ImRect& region) {
  std::vector<ImDrawVert> vs;
  for (const auto& s : shapes(data)) {
    if (s.texture != reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(1))) continue;
    for (const auto& v : s.vertices)
      if (v.col == colour && region.Contains(v.pos)) vs.push_back(v);
  }
  return box_of(vs);
}

float text_width(const std::string& text, float size) {
  return layout_text(text, fw::kProportional, size, kText, 0).extent.x;
}

// Glyph boxes are a little narrower than the text's advance.
void expect_text_width(const Box& b, const std::string& text, float size) {
  ASSERT_FALSE(b.empty()) << text;
  EXPECT_NEAR(b.x1 - b.x0, text_width(text, size), 3.0f) << text;
}

const ImRect kStatusArea(ImVec2(450, 600), ImVec2(900, 636));  // status line, left-bottom at (456, 634)
const ImRect kPlayRect(ImVec2(920, 600), ImVec2(1240, 688));

}  // namespace

TEST(MainScreen, EveryStateShowsItsStatusAndButton) {
  Progress running = record("Downloading 3 file(s)");
  Progress done = record("Ready: build 7");
  done.done = true;
  Progress failed = record("Downloading 3 file(s)");
  failed.error = "Download failed (x: its hash did not match). Try again.";
  Progress fresh = record("Checking files");
  struct Case {
    CheckResult check;
    Progress progress;
    bool busy;
    bool installed;
    std::string text;
    bool retry;
    bool enabled;
  };
  const std::vector<Case> cases = {
      {CheckPending{}, fresh, false, true, "Asking for the latest build…", false, false},
      // Nothing installed: RETRY asks for the list again, never a dead end.
      {CheckFailed{kNotSignedText}, fresh, false, false, kNotSignedText, true, true},
      {CheckFailed{kNotSignedText}, fresh, false, true, kNotSignedText, false, true},
      // A list older than the installed build: its refusal, and PLAY of the installed build.
      {CheckFailed{"the download list is build 3, older than the installed build 5: not installed", true}, fresh,
       false, true, "the download list is build 3, older than the installed build 5: not installed", false, true},
      {CheckFailed{"the host said 503"}, fresh, false, false, "The update host cannot be reached: the host said 503",
       true, true},
      {CheckFailed{"the host said 503"}, fresh, false, true,
       "The update host cannot be reached (the host said 503): playing the installed build", false, true},
      {CheckReady{build("41")}, running, true, true, "Downloading 3 file(s)", false, false},
      {CheckReady{build("41")}, done, false, true, "Ready · build 41", false, true},
      {CheckReady{build("41")}, fresh, false, true, "Checking files…", false, false},
      {CheckReady{build("41")}, failed, false, true, *failed.error, true, true},
      // A sync that runs disables the button whatever the check says.
      {CheckFailed{"the host said 503"}, running, true, true,
       "The update host cannot be reached (the host said 503): playing the installed build", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const MainStatus s = main_status(c.check, c.progress, c.busy, c.installed);
    EXPECT_EQ(s.text, c.text);
    EXPECT_EQ(s.retry, c.retry);
    EXPECT_EQ(s.recheck, c.retry && std::holds_alternative<CheckFailed>(c.check));
    EXPECT_EQ(s.enabled, c.enabled);

    // The same state in a frame: the status line, the button's face and label.
    Screen1280 screen;
    auto& app = *screen.app;
    app.check_result.replace(c.check);
    app.progress.replace(c.progress);
    app.sync_busy = c.busy;
    if (c.installed) app.installed = build("40");
    ImDrawData* d = screen.frame();
    const Colour status_colour = c.progress.error ? kRed : kText;
    const Box status_box = text_box(d, status_colour, ImRect(ImVec2(450, 500), ImVec2(1280, 636)));
    if (text_width(c.text, 17) <= 448) {
      expect_text_width(status_box, c.text, 17);  // one line where it always was
    } else {
      // Wider than its area (to PLAY's left - 16): it wraps upward and stays left of PLAY.
      ASSERT_FALSE(status_box.empty());
      EXPECT_LE(status_box.x1, 904);
      EXPECT_LT(status_box.y0, 634 - 24);  // more than one line
      EXPECT_GE(status_box.x0, 456);
    }
    const Box face = box_of(vertices_of(d, c.enabled ? app.textures.play_n : app.textures.play_d));
    EXPECT_FALSE(face.empty());
    EXPECT_FLOAT_EQ(face.x0, 920);
    EXPECT_FLOAT_EQ(face.y1, 688);
    expect_text_width(text_box(d, c.enabled ? kEnabledLabel : kDisabledLabel, kPlayRect), c.retry ? "RETRY" : "PLAY",
                      34);
  }
}

// A folder whose last update did not finish holds no build to play: without the host
// the status says so and offers RETRY in place of PLAY, so the player is never stuck;
// with the host, the sync and RETRY work as ever.
TEST(MainScreen, AnUnfinishedUpdateIsNotOfferedAsPlayable) {
  Progress fresh = record("Checking files");
  Progress failed = record("Downloading 3 file(s)");
  failed.error = "Download failed (x: its hash did not match). Try again.";
  const std::string unfinished = std::string(kUnfinishedUpdateText) + " (the host said 503)";
  struct Case {
    CheckResult check;
    Progress progress;
    std::string text;
    bool retry;
    bool enabled;
  };
  const std::vector<Case> cases = {
      {CheckFailed{"the host said 503"}, fresh, unfinished, true, true},
      {CheckFailed{"the host said 503", true}, fresh, unfinished, true, true},
      {CheckPending{}, fresh, "Asking for the latest build…", false, false},
      {CheckReady{build("41")}, failed, *failed.error, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const MainStatus s = main_status(c.check, c.progress, false, true, true);
    EXPECT_EQ(s.text, c.text);
    EXPECT_EQ(s.retry, c.retry);
    EXPECT_EQ(s.enabled, c.enabled);
  }

  Screen1280 screen;
  auto& app = *screen.app;
  app.check_result.replace(CheckFailed{"the host said 503"});
  app.progress.replace(fresh);
  app.installed = build("40");
  app.update_unfinished = true;
  ImDrawData* d = screen.frame();
  EXPECT_FALSE(box_of(vertices_of(d, app.textures.play_n)).empty());
  expect_text_width(text_box(d, kEnabledLabel, kPlayRect), "RETRY", 34);
}

TEST(MainScreen, ProgressBarFollowsBytesOrFiles) {
  Progress p = record("Downloading 214 file(s)");
  p.bytes_done = 431'000'000;
  p.bytes_total = 1'020'000'000;
  p.files_total = 214;
  EXPECT_EQ(megabytes_text(p), "431 / 1020 MB");

  Screen1280 screen;
  auto& app = *screen.app;
  app.check_result.replace(CheckReady{build("41")});
  app.progress.replace(p);
  app.sync_busy = true;
  ImDrawData* d = screen.frame();
  // The track: from X1 + 40 = 456 to 1280 - 396 = 884, at M = 642.
  const Box bar = box_of(vertices_of(d, app.textures.bar));
  EXPECT_FLOAT_EQ(bar.x0, 456);
  EXPECT_FLOAT_EQ(bar.x1, 884);
  EXPECT_FLOAT_EQ(bar.y0, 642);
  EXPECT_FLOAT_EQ(bar.y1, 666);
  const Box fill = box_of(vertices_of(d, app.textures.fill));
  const float width = fill.x1 - fill.x0;
  EXPECT_FLOAT_EQ(fill.x0, 464);
  EXPECT_FLOAT_EQ(fill.y0, 650);
  EXPECT_FLOAT_EQ(fill.y1, 658);
  EXPECT_EQ(std::fmod(width, 2.0f), 0.0f);
  EXPECT_NEAR(width / (428 - 16), 431.0 / 1020.0, 0.01);
  const Box mb = text_box(d, kDim, ImRect(ImVec2(456, 600), ImVec2(890, 640)));
  expect_text_width(mb, "431 / 1020 MB", 15);
  EXPECT_NEAR(mb.x1, 884, 2);

  // Nothing to count: no bar.
  app.progress.replace(record("Up to date"));
  d = screen.frame();
  EXPECT_TRUE(vertices_of(d, app.textures.bar).empty());
  EXPECT_TRUE(vertices_of(d, app.textures.fill).empty());

  // Files only: the bar follows them and shows no megabytes.
  Progress files = record("Checking files");
  files.files_done = 107;
  files.files_total = 214;
  app.progress.replace(files);
  d = screen.frame();
  EXPECT_FALSE(vertices_of(d, app.textures.bar).empty());
  const Box half = box_of(vertices_of(d, app.textures.fill));
  EXPECT_FLOAT_EQ(half.x1 - half.x0, 206);
  EXPECT_TRUE(text_box(d, kDim, ImRect(ImVec2(456, 600), ImVec2(890, 640))).empty());

  // The fill never passes the track, and rounds halves up to an even width.
  EXPECT_FLOAT_EQ(progress_fill_width(428, 2.0), 412);
  EXPECT_FLOAT_EQ(progress_fill_width(428, 0.0), 0);
  EXPECT_FLOAT_EQ(progress_fill_width(19, 1.0), 4);  // half of 3 is 1.5: rounds to 2
}

TEST(MainScreen, AnEarlierSyncErrorTurnsThePendingStatusRed) {
  Screen1280 screen;
  auto& app = *screen.app;
  Progress p = record("Downloading 3 file(s)");
  p.error = "stopped";
  app.progress.replace(p);
  ImDrawData* d = screen.frame();
  expect_text_width(text_box(d, kRed, kStatusArea), "Asking for the latest build…", 17);
  EXPECT_TRUE(text_box(d, kText, kStatusArea).empty());
}

TEST(MainScreen, NewsColumnShowsThreeCardsAtTheFloorHeight) {
  Screen1280 screen;
  auto& app = *screen.app;
  std::vector<NewsCard> cards;
  for (int i = 0; i < 4; ++i) cards.push_back({"Card " + std::to_string(i), i == 0 ? "12 Dec" : "", "Short."});
  app.news.replace(cards);
  ImDrawData* d = screen.frame();
  const auto vs = vertices_of(d, app.textures.card);
  ASSERT_EQ(vs.size(), 3u * 9 * 6);  // three nine-slices
  // H = (684 - 284) / 3 - 10 = 123.33; the cards follow each other 10 apart.
  const float h = 400.0f / 3 - 10;
  for (int i = 0; i < 3; ++i) {
    const Box b = box_of(std::vector<ImDrawVert>(vs.begin() + i * 54, vs.begin() + (i + 1) * 54));
    EXPECT_FLOAT_EQ(b.x0, 36);
    EXPECT_FLOAT_EQ(b.x1, 416);
    EXPECT_NEAR(b.y0, 284 + i * (h + 10), 0.01);
    EXPECT_NEAR(b.y1 - b.y0, h, 0.01);
    EXPECT_EQ(vs[i * 54].col, IM_COL32(255, 255, 255, 235));
  }
  // The date sits at the first card's right, 22 in.
  const Box date = text_box(d, kDim, ImRect(ImVec2(36, 284), ImVec2(416, 330)));
  expect_text_width(date, "12 Dec", 15);
  EXPECT_NEAR(date.x1, 394, 2);
  EXPECT_EQ(app.main_news.body_size, 15);

  // Hovered for longer than 0.2 s, the first card is drawn opaque; the others stay.
  screen.ctx->set_pointer(ImVec2(200, 330), false);
  d = screen.frames(0.3);
  const auto hovered = vertices_of(d, app.textures.card);
  EXPECT_EQ(hovered[0].col, IM_COL32(255, 255, 255, 255));
  EXPECT_EQ(hovered[54].col, IM_COL32(255, 255, 255, 235));
  EXPECT_EQ(news_card_alpha(0.5f), 245);

  // No cards: nothing drawn.
  app.news.replace({});
  d = screen.frame();
  EXPECT_TRUE(vertices_of(d, app.textures.card).empty());
}

TEST(MainScreen, NewsBodiesShrinkUntilTheColumnFits) {
  Screen1280 screen;
  auto& app = *screen.app;
  screen.frame();  // the fonts of a frame
  const float floor = 400.0f / 3 - 10;
  // The column's end for three cards of one text at one size, as the screen measures it.
  auto column_end = [&](const std::string& text, float size) {
    const std::vector<NewsCard> cards(3, NewsCard{"T", "", text});
    float end = 284;
    for (const auto& b : layout_news_texts(cards, 3, size, kText, 380)) end += std::max(floor, b.extent.y + 68) + 10;
    return end;
  };
  // Texts of growing length: the first that 15 does not fit, 14 and 13 do not fit.
  auto find_text = [&](auto fits) -> std::optional<std::string> {
    std::string text;
    for (int words = 1; words < 400; ++words) {
      text += (words % 7 ? "word " : "longerword ");
      if (fits(text)) return text;
    }
    return std::nullopt;
  };
  const auto at14 = find_text([&](const std::string& t) { return column_end(t, 15) > 694 && column_end(t, 14) <= 694; });
  const auto at13 = find_text([&](const std::string& t) { return column_end(t, 14) > 694 && column_end(t, 13) <= 694; });
  const auto none = find_text([&](const std::string& t) { return column_end(t, 13) > 694; });
  ASSERT_TRUE(at14 && at13 && none);
  for (auto [text, size] : {std::pair{*at14, 14.0f}, std::pair{*at13, 13.0f}, std::pair{*none, 13.0f}}) {
    app.news.replace(std::vector<NewsCard>(3, NewsCard{"T", "", text}));
    screen.frame();
    EXPECT_EQ(app.main_news.body_size, size);
  }
  // The cached layout follows a change of the cards.
  app.news.replace(std::vector<NewsCard>(3, NewsCard{"T", "", "Short."}));
  screen.frame();
  EXPECT_EQ(app.main_news.body_size, 15);
}

TEST(MainScreen, GearSitsBesideTheWindowButtonsOnlyWhenBorderless) {
  for (auto [config, x] : {std::pair{Json{{"borderless", 1}}, 1104.0f}, std::pair{Json{{"borderless", 1.0}}, 1216.0f},
                           std::pair{Json::object(), 1216.0f}}) {
    SCOPED_TRACE(config.dump());
    Screen1280 screen(config);
    auto& app = *screen.app;
    ImDrawData* d = screen.frame();
    const auto vs = vertices_of(d, app.textures.gear);
    const Box b = box_of(vs);
    EXPECT_FLOAT_EQ(b.x0, x);
    EXPECT_FLOAT_EQ(b.y0, 18);
    EXPECT_FLOAT_EQ(b.x1 - b.x0, 44);
    EXPECT_EQ(vs.at(0).col, IM_COL32(255, 255, 255, 217));
    screen.click(ImVec2(x + 22, 40));
    EXPECT_TRUE(app.settings_open);
    screen.click(ImVec2(x + 22, 40));
    EXPECT_FALSE(app.settings_open);
  }
}

namespace {
// Where the Update button sits for an offered version: 14 right of the notice.
ImVec2 update_button_at(const std::string& version) {
  return ImVec2(456 + text_width("Launcher update ready: " + version, 17) + 14 + 20, 642 - 40 - 9);
}
// The notice alone (the button's label, also gold, starts 14 further right).
void expect_notice(ImDrawData* d, const std::string& text) {
  const float w = text_width(text, 17);
  expect_text_width(text_box(d, kGold, ImRect(ImVec2(450, 560), ImVec2(456 + w + 6, 604))), text, 17);
}
// The Update button's label right of the notice.
void expect_update_button(ImDrawData* d, const std::string& notice, bool shown) {
  const float x = 456 + text_width(notice, 17) + 14;
  const Box label = text_box(d, kGold, ImRect(ImVec2(x, 570), ImVec2(x + 120, 610)));
  if (!shown) {
    EXPECT_TRUE(label.empty());
    return;
  }
  expect_text_width(label, "Update", 17);
}
const Json kUpdateConfig = Json::parse(R"({"update":{"ready":"Launcher update ready: {v}","button":"Update",
  "busy":"Updating the launcher…","done":"Launcher updated to {v}"}})");
}  // namespace

TEST(MainScreen, UpdateNeedsAListWithALauncherRow) {
  for (const CheckResult& check : {CheckResult{CheckFailed{"the host said 503"}}, CheckResult{CheckPending{}},
                                   CheckResult{CheckReady{build("41", false)}}}) {
    Screen1280 screen(kUpdateConfig);
    auto& app = *screen.app;
    app.check_result.replace(check);
    app.new_launcher_version.replace(std::string("0.3.0"));
    ImDrawData* d = screen.frame();
    expect_notice(d, "Launcher update ready: 0.3.0");
    expect_update_button(d, "Launcher update ready: 0.3.0", true);
    screen.click(update_button_at("0.3.0"));
    EXPECT_FALSE(app.launcher_updating);
    EXPECT_TRUE(app.status.empty());
  }

  // With a launcher row the click starts the update; its result goes nowhere here (the
  // slot is broken), so the notice stays busy and the button gone.
  Screen1280 screen(kUpdateConfig);
  auto& app = *screen.app;
  app.check_result.replace(CheckReady{build("41", true)});
  app.new_launcher_version.replace(std::string("0.3.0"));
  app.launcher_update_result.break_slot();
  screen.frame();
  screen.click(update_button_at("0.3.0"));
  EXPECT_TRUE(app.launcher_updating);
  ImDrawData* d = screen.frame();
  expect_notice(d, "Updating the launcher…");
  expect_update_button(d, "Updating the launcher…", false);
}

// A restart in the middle of a sync would cut the game's files short: the offer shows,
// its button does not answer until the sync has ended.
TEST(MainScreen, UpdateWaitsForTheSyncToEnd) {
  Screen1280 screen(kUpdateConfig);
  auto& app = *screen.app;
  app.check_result.replace(CheckReady{build("41", true)});
  app.new_launcher_version.replace(std::string("0.3.0"));
  app.launcher_update_result.break_slot();
  Progress running = record("Downloading 3 file(s)");
  running.bytes_total = 10;
  app.progress.replace(running);
  app.sync_busy = true;
  ImDrawData* d = screen.frame();
  expect_notice(d, "Launcher update ready: 0.3.0");
  screen.click(update_button_at("0.3.0"));
  EXPECT_FALSE(app.launcher_updating);

  Progress ended = running;
  ended.done = true;
  app.progress.replace(ended);
  screen.frame();  // the sync's end is seen
  EXPECT_FALSE(app.sync_busy);
  screen.click(update_button_at("0.3.0"));
  EXPECT_TRUE(app.launcher_updating);
}

TEST(MainScreen, AFailedUpdateShowsItsReasonAndOffersAgain) {
  Screen1280 screen(kUpdateConfig);
  auto& app = *screen.app;
  app.check_result.replace(CheckReady{build("41", true)});
  app.new_launcher_version.replace(std::string("0.3.0"));
  app.launcher_updating = true;
  app.launcher_update_result.replace(tl::expected<bool, std::string>(tl::unexpected(std::string("the host said 404"))));
  ImDrawData* d = screen.frame();
  EXPECT_FALSE(app.launcher_updating);
  EXPECT_EQ(app.status, "The launcher's update: the host said 404");
  EXPECT_FALSE(app.launcher_update_result.copy().has_value());
  // The status line above PLAY, in red; the offer with its button again.
  d = screen.frame();
  const Box status = text_box(d, kRed, ImRect(ImVec2(910, 560), ImVec2(1280, 592)));
  expect_text_width(status, "The launcher's update: the host said 404", 15);
  EXPECT_NEAR(status.x0, 920, 2);
  expect_notice(d, "Launcher update ready: 0.3.0");
  expect_update_button(d, "Launcher update ready: 0.3.0", true);

  // No offer but a finished update: the done notice.
  app.new_launcher_version.replace(std::nullopt);
  app.updated_to = "0.3.0";
  d = screen.frame();
  expect_notice(d, "Launcher updated to 0.3.0");
  expect_update_button(d, "Launcher updated to 0.3.0", false);
}

TEST(MainScreen, SettingsPopupClosesOnlyByTheGearOrItsButtons) {
  Screen1280 screen(Json::object());
  auto& app = *screen.app;
  app.check_result.replace(CheckReady{build("41")});
  Progress running = record("Downloading 3 file(s)");
  running.bytes_total = 10;
  app.progress.replace(running);
  app.sync_busy = true;
  app.settings_open = true;
  ImDrawData* d = screen.frame();
  const Box panel = box_of(vertices_of(d, app.textures.panel));
  EXPECT_FLOAT_EQ(panel.x0, 936);
  EXPECT_FLOAT_EQ(panel.y0, 72);
  EXPECT_FLOAT_EQ(panel.x1, 1260);
  EXPECT_FLOAT_EQ(panel.y1, 272);

  // The buttons' rows inside the panel (inset 24): "Settings" 20, the folder 14, then
  // the two buttons, 4 apart.
  const ImVec2 repair(990, 96 + 42 + 11), uninstall(990, 96 + 69 + 11);
  screen.click(repair);
  screen.click(uninstall);
  screen.click(ImVec2(600, 400));  // outside the popup
  EXPECT_TRUE(app.settings_open);
  EXPECT_EQ(app.screen, Screen::Main);

  app.sync_busy = false;
  Progress ended = running;
  ended.done = true;
  app.progress.replace(ended);
  screen.click(uninstall);
  EXPECT_EQ(app.screen, Screen::Uninstall);
  EXPECT_FALSE(app.settings_open);
}

TEST(MainScreen, AGameThatDoesNotStartLeavesItsErrorAbovePlay) {
  testing_support::TempDir dir;
  Screen1280 screen;
  auto& app = *screen.app;
  app.folder = dir.path();  // no Q472.exe in it
  app.installed = build("41");
  app.check_result.replace(CheckReady{build("41")});
  Progress done = record("Ready: build 41");
  done.done = true;
  app.progress.replace(done);
  screen.frame();
  screen.click(kPlayRect.GetCenter());
  EXPECT_EQ(app.status.rfind("the game did not start: ", 0), 0u) << app.status;
  EXPECT_TRUE(screen.ctx->commands.empty());
  ImDrawData* d = screen.frame();
  const Box shown = text_box(d, kRed, ImRect(ImVec2(910, 560), ImVec2(1280, 592)));
  expect_text_width(shown, app.status, 15);
}

// A sync error that names a file under a long install folder: the folder loses letters
// from its middle, the reason and what to do stay; the whole shows under the pointer.
TEST(MainScreen, ALongFolderInAnErrorGivesWayToTheReason) {
  Screen1280 screen;
  auto& app = *screen.app;
  std::string folder = "/home/player";
  for (int i = 0; i < 6; ++i) folder += "/Очень длинная папка " + std::to_string(i);
  app.folder = folder;
  app.installed = build("41");
  app.check_result.replace(CheckReady{build("41")});
  Progress failed = record("Downloading 3 file(s)");
  failed.error = "Download failed (" + folder + "/data/part0.bin: Permission denied). Try again.";
  app.progress.replace(failed);
  ImDrawData* d = screen.frame();
  // The status area: from 456 to PLAY's left - 16, three lines at most.
  const std::string shown = fit_around_path(*failed.error, {folder}, 17, 904 - 456, 3);
  EXPECT_NE(shown.find("…"), std::string::npos) << shown;
  EXPECT_TRUE(shown.ends_with("/data/part0.bin: Permission denied). Try again.")) << shown;
  EXPECT_FALSE(fit_lines(shown, 17, 904 - 456, 3).cut);
  // Drawn in red, in at most three lines above the anchor, none past the area's end.
  const Box red = text_box(d, kRed, ImRect(ImVec2(440, 500), ImVec2(1280, 640)));
  ASSERT_FALSE(red.empty());
  EXPECT_LE(red.x1, 905);
  EXPECT_GE(red.y0, 634 - 3 * fit_lines("Ag", 17, 100, 1).line_height - 2);
}

// A failed check with nothing installed: RETRY shows "Asking…" at once and asks for the
// list again (its Ready then starts the sync); the repair entry does the same.
TEST(MainScreen, RetryAndRepairAskAgainAfterAFailedCheck) {
  for (const bool from_gear : {false, true}) {
    SCOPED_TRACE(from_gear ? "repair" : "RETRY");
    Screen1280 screen(Json::parse(R"({"host_url":"https://127.0.0.1:1"})"));
    auto& app = *screen.app;
    testing_support::TempDir folder;
    app.folder = folder.path();
    app.check_result.replace(CheckFailed{"the host said 503"});
    screen.frame();
    if (from_gear) {
      app.settings_open = true;
      screen.frame();
      screen.click(ImVec2(990, 96 + 42 + 11));  // "Check and repair files"
      EXPECT_FALSE(app.settings_open);
    } else {
      screen.click(kPlayRect.GetCenter());
    }
    EXPECT_TRUE(app.sync_after_check);
    // Nobody listens there: the new check fails again, and RETRY is back.
    for (int i = 0; i < 500 && std::holds_alternative<CheckPending>(app.check_result.copy()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::holds_alternative<CheckFailed>(app.check_result.copy()));
    // A Ready answer starts the sync, though an earlier one left its message.
    app.check_result.replace(CheckReady{build("41")});
    screen.frame();
    EXPECT_TRUE(app.sync_busy);
    EXPECT_FALSE(app.sync_after_check);
    for (int i = 0; i < 500 && app.sync_busy; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      screen.frame();
    }
  }
}

// "Check and repair files" says what it found until the next action.
TEST(MainScreen, ARepairSaysWhatItFound) {
  Screen1280 screen;
  auto& app = *screen.app;
  Manifest m = build("41");
  for (int i = 0; i < 5; ++i) m.files.push_back(Entry{"f" + std::to_string(i), 1, Sha256Digest(std::string(64, 'a')), std::nullopt, 0, ""});
  app.installed = m;
  app.check_result.replace(CheckReady{m});
  Progress done = record("Ready: build 41");
  done.done = true;
  app.progress.replace(done);
  app.repair_report = true;
  for (const auto& [fetched, text] :
       std::vector<std::pair<std::uint64_t, std::string>>{{0, "All 5 files are in place"}, {2, "Repaired 2 of 5 files"}}) {
    Progress p = done;
    p.files_total = fetched;
    app.progress.replace(p);
    ImDrawData* d = screen.frame();
    expect_text_width(text_box(d, kText, kStatusArea), text, 17);
  }
  app.repair_report = false;
  expect_text_width(text_box(screen.frame(), kText, kStatusArea), "Ready · build 41", 17);
}
