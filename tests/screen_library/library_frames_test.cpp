// The library screen as headless frames: the action area's decisions and drawing,
// tabs, size texts, news cut-off, re-ask timing, the launcher row, the settings popup
// and the agreement dialog.
#include <chrono>
#include <thread>

#include "library_frame_fixture.h"

using namespace q472;

using namespace library_frames;

namespace {

// ---- the decision table, row by row
TEST(ActionDecisionTable, FirstMatchingRowDecides) {
  // The expected status texts are the built-in configuration's words; the decision reads them from
  // `config`, so a change to those words changes the rows below.
  const LauncherConfig config = Json::parse(builtin_config_text());
  const std::string none = "Not available yet.";
  // One row: whether a product is selected, the product, its installed version (none means not
  // installed, an empty string means installed with no version recorded), the job's snapshot, the
  // list message, the typed code, the launcher-updating flag and the decision wanted.
  struct Case {
    const char* what;
    bool selected;
    Product p;
    std::optional<std::string> installed;
    JobSnapshot job;
    std::string list_message, code;
    bool updating;
    ActionDecision want;
  };
  Product plain = product("a", "g", "2");
  Product no_url = product("a", "g", "2", "");
  Product coded = product("a", "g", "2");
  // A non-zero needs_code makes the product ask for an access code before it can install.
  coded.needs_code = 1;
  JobSnapshot running;
  running.present = running.running = true;
  running.progress.message = "Downloading";
  // A copy of the running job that only differs in its action, so the busy button's label can be
  // seen to follow the job ("UPDATE") rather than the installed state.
  JobSnapshot updating = running;
  updating.action = "UPDATE";
  // Present with an error but not running: a job that has ended in failure.
  JobSnapshot failed;
  failed.present = true;
  failed.progress.error = "the host said 500";
  // A job that ended well; the "not installed" row shows its message does not become the status.
  JobSnapshot finished;
  finished.present = true;
  finished.progress.done = true;
  finished.progress.message = "Installed · 2";
  // Rows overlap, so order matters. "updating, not installed" holds a failed job yet says the
  // launcher is updating, so the launcher's update outranks a job error; "error before the code"
  // has a blank code yet gives the error and an enabled RETRY, so a job error outranks the code
  // check.
  const Case cases[] = {
      {"nothing selected", false, plain, {}, {}, "", "", false, {none, "INSTALL", false, false}},
      {"nothing selected, list message", false, plain, {}, {}, "The list: x", "", false,
       {"The list: x", "INSTALL", false, false}},
      {"job runs", true, plain, "1", running, "", "", true, {"Downloading", "INSTALL", false, true}},
      // The busy button keeps saying what runs.
      {"update runs", true, plain, "1", updating, "", "", false, {"Downloading", "UPDATE", false, true}},
      {"updating, installed", true, plain, "2", {}, "", "", true, {"Updating the launcher…", "PLAY", false, false}},
      {"updating, not installed", true, plain, {}, failed, "", "", true,
       {"Updating the launcher…", "INSTALL", false, false}},
      {"no download", true, no_url, {}, failed, "", "", false, {none, "INSTALL", false, false}},
      {"no download, list message", true, no_url, {}, {}, "m", "", false, {"m", "INSTALL", false, false}},
      {"error before the code", true, coded, {}, failed, "", "  ", false,
       {"the host said 500", "RETRY", true, false}},
      {"blanks-only code", true, coded, {}, {}, "", " \t ", false,
       {"Type your access code.", "INSTALL", false, false}},
      {"a code typed", true, coded, {}, {}, "", " k ", false, {"", "INSTALL", true, false}},
      {"code product installed and current", true, coded, "2", {}, "", "", false, {"Ready", "PLAY", true, false}},
      {"code product installed, older", true, coded, "1", {}, "", "", false, {"1 → 2", "UPDATE", true, false}},
      {"not installed", true, plain, {}, finished, "", "", false, {"", "INSTALL", true, false}},
      {"installed empty version", true, plain, "", {}, "", "", false, {" → 2", "UPDATE", true, false}},
      {"finished update", true, plain, "2", finished, "", "", false, {"Ready", "PLAY", true, false}},
      {"no download but installed", true, no_url, "1", {}, "", "", false, {"Ready", "PLAY", true, false}},
  };
  // A fresh state per row, so nothing carries over; an unselected row passes a null product.
  for (const auto& c : cases) {
    LibraryState s;
    s.list_message = c.list_message;
    s.access_code = c.code;
    s.updating = c.updating;
    const ActionDecision d = decide_action(s, config, c.selected ? &c.p : nullptr, c.installed, c.job);
    EXPECT_EQ(d.status, c.want.status) << c.what;
    EXPECT_EQ(d.label, c.want.label) << c.what;
    EXPECT_EQ(d.enabled, c.want.enabled) << c.what;
    EXPECT_EQ(d.running, c.want.running) << c.what;
  }
}

// The built-in words put the product's name in ("Name a started."); a configured text without a
// name is returned as it stands.
TEST(ActionDecisionTable, StartedNamesTheProduct) {
  LauncherConfig config = Json::parse(builtin_config_text());
  const Product p = product("a", "g", "2");
  EXPECT_EQ(started_text(config, p), "Name a started.");
  config["library"]["words"]["started"] = "Started.";
  EXPECT_EQ(started_text(config, p), "Started.");
}

// Every "{name}" is filled in, not just the first. Once the word is erased the status falls back
// to the key itself, "need_code"; with the update section emptied too, the updating status comes
// out empty.
TEST(ActionDecisionTable, NeedCodeNamesTheProductEverywhereAndWordsFallBackToKeys) {
  LauncherConfig config = Json::parse(builtin_config_text());
  config["library"]["words"]["need_code"] = "{name}: code for {name}";
  Product p = product("a", "g", "2");
  p.needs_code = 1;
  LibraryState s;
  EXPECT_EQ(decide_action(s, config, &p, {}, {}).status, "Name a: code for Name a");
  config["library"]["words"].erase("need_code");
  config["update"] = Json::object();
  EXPECT_EQ(decide_action(s, config, &p, {}, {}).status, "need_code");
  s.updating = true;
  EXPECT_EQ(decide_action(s, config, &p, {}, {}).status, "");
}

// No installed version reads "none", an empty one "yes", and an empty latest version "?".
TEST(ActionArea, VersionLineSizeTextsAndBarFill) {
  Product p = product("a", "g", "");
  EXPECT_EQ(version_line(p, std::nullopt), "Installed none · Latest ?");
  EXPECT_EQ(version_line(p, std::string()), "Installed yes · Latest ?");
  p.version = "1.2";
  EXPECT_EQ(version_line(p, std::string("1.1")), "Installed 1.1 · Latest 1.2");

  // Sizes round up to whole kilobytes of 1000 bytes: 1001 bytes is 2 KB. Below 1,000,000 bytes it
  // stays in KB (999,999 is "1000 KB"), and below 1,000,000,000 in MB; gigabytes get one decimal.
  EXPECT_EQ(size_text(1), "1 KB");
  EXPECT_EQ(size_text(1000), "1 KB");
  EXPECT_EQ(size_text(1001), "2 KB");
  EXPECT_EQ(size_text(999'999), "1000 KB");
  EXPECT_EQ(size_text(1'000'000), "1 MB");
  EXPECT_EQ(size_text(999'999'999), "1000 MB");
  EXPECT_EQ(size_text(1'000'000'000), "1.0 GB");
  EXPECT_EQ(size_text(1'500'000'000), "1.5 GB");
  p.size = 0;
  EXPECT_EQ(details_line(p, std::nullopt), "Version 1.2");
  p.size = 1;
  EXPECT_EQ(details_line(p, std::string("1.0")), "Version 1.2 · 1 KB · installed 1.0");
  p.version.clear();
  EXPECT_EQ(details_line(p, std::nullopt), "1 KB");

  // The inside is the bar less 16, counted in steps of two: (528 − 16) / 2 = 256 steps, half of
  // them 128, drawn 256 wide.
  EXPECT_EQ(progress_fill_width(528, 1, 2), 256);
  EXPECT_EQ(progress_fill_width(528, 3, 2), 512);  // overfull: the whole inside, never beyond
  EXPECT_EQ(progress_fill_width(27, 1, 2), 6);      // 5.5 · 0.5 = 2.75 → 3 → 6: always even
  EXPECT_EQ(progress_fill_width(26, 1, 4), 2);      // 2.5 · 0.5 = 1.25 → 1 → 2
  // A 16-wide bar has no inside and a 10-wide one less than none; either way nothing is left to
  // fill, and the drawn test below finds no fill.
  EXPECT_LE(progress_fill_width(16, 5, 5), 0);
  EXPECT_LE(progress_fill_width(10, 5, 5), 0);
  // Megabytes round to the nearest whole: 1.499999 gives 1 and 2.500001 gives 3. The code loses
  // blanks, tabs and newlines at both ends but keeps the inner space.
  EXPECT_EQ(megabytes_text(1'499'999, 2'500'001), "1 / 3 MB");
  EXPECT_EQ(trimmed_code(" \tk 1\n"), "k 1");
}

// ---- the action area drawn
TEST_F(LibraryFrames, ErrorIsRedEvenUnderAStatusMessageAndTheBarStays) {
  list({product("a", "g", "2")});
  ProductJob job;
  update_progress(job.progress, [](Progress& p) {
    p.error = "the host said 500";
    p.bytes_done = 300;
    p.bytes_total = 200;
  });
  state().jobs["a"] = job;
  // The error must still win over a status message set by something else.
  state().status_message = "Something else";
  ImDrawData* d = frame(1.0);
  // Status line: left + 376, its bottom at bottom - 80.
  EXPECT_FALSE(within(glyphs(d, colours().red), 376, 600, 900, 641).empty());
  EXPECT_TRUE(within(glyphs(d, colours().text), 376, 600, 900, 641).empty());
  // Overfull bar (528 wide): fill over the whole inside, 512 wide, from 384.
  const Box fill = box_of(vertices_of(d, app().textures.fill));
  // The bar runs 376 to 904 (528 wide); the fill starts 8 inside it and, overfull at 300 of 200
  // bytes, stops at the inside's end, 384 + 512.
  EXPECT_EQ(fill.x0, 384);
  EXPECT_EQ(fill.x1, 384 + 512);
  EXPECT_EQ(fill.y0, 720 - 72 + 8);
  EXPECT_EQ(fill.y1, 720 - 72 + 16);
  const Box bar = box_of(vertices_of(d, app().textures.bar));
  EXPECT_EQ(bar.x0, 376);
  EXPECT_EQ(bar.x1, 904);
  // No megabytes once the job has ended: nothing dim right-aligned at right - 376.
  EXPECT_TRUE(within(glyphs(d, colours().text_dim), 700, 600, 904, 641).empty());
}

TEST_F(LibraryFrames, RunningJobShowsMegabytesAndNarrowBarsNoFill) {
  list({product("a", "g", "2")});
  ProductJob job;
  job.running = true;
  update_progress(job.progress, [](Progress& p) {
    p.message = "Downloading";
    p.bytes_done = 1'000'000;
    p.bytes_total = 4'000'000;
  });
  state().jobs["a"] = job;
  ImDrawData* d = frame(1.0);
  // 1,000,000 of 4,000,000 bytes: a quarter of 256 steps is 64, drawn 128 wide.
  EXPECT_EQ(box_of(vertices_of(d, app().textures.fill)).x1 - 384, 128);
  const auto mb = within(glyphs(d, colours().text_dim), 700, 600, 904, 641);
  ASSERT_FALSE(mb.empty());
  // The megabytes are right-aligned: their right edge lies within 14 of the bar's end at 904.
  EXPECT_LE(box_of(mb).x1, 904);
  EXPECT_GT(box_of(mb).x1, 890);
  EXPECT_FALSE(within(glyphs(d, colours().text), 376, 600, 700, 641).empty());

  // A window 768 wide gives a bar of 16: no fill at all.
  make(ImVec2(768, 720));
  list({product("a", "g", "2")});
  state().jobs["a"] = job;
  d = frame(1.0);
  EXPECT_EQ(box_of(vertices_of(d, app().textures.bar)).x1 - box_of(vertices_of(d, app().textures.bar)).x0, 16);
  EXPECT_TRUE(vertices_of(d, app().textures.fill).empty());
}

TEST_F(LibraryFrames, BuiltInListShowsNoneDisabledAndNoneInstalled) {
  // The built-in list's selected product has no download, hence the disabled button and "Not
  // available yet.".
  open_library(state(), app().agent);
  ASSERT_EQ(state().selected_id, "offline-playtest-windows");
  ImDrawData* d = frame(1.0);
  EXPECT_FALSE(within(glyphs(d, colours().text), 376, 600, 900, 641).empty());
  EXPECT_FALSE(within(glyphs(d, colours().text_dim), 376, 682, 900, 705).empty());
  // The disabled face: a click starts nothing.
  click(ImVec2(1100, 650));
  EXPECT_TRUE(state().jobs.empty());
  EXPECT_EQ(decide_action(state(), app().config, &state().products[0], {}, {}).status, "Not available yet.");
}

TEST_F(LibraryFrames, ClickStartsAJobWithTheTrimmedCodeAndPlayStartsTheGame) {
  Product p = product("a", "g", "2", "https://127.0.0.9/a.zip");
  p.needs_code = 1;
  list({p});
  frame(1.0);
  // A blanks-only code must start nothing.
  state().access_code = "   ";
  click(ImVec2(1100, 650));
  EXPECT_TRUE(state().jobs.empty());
  state().access_code = " k1 ";
  state().status_message = "old";
  // A code with blanks around it starts the install and clears the old status message.
  click(ImVec2(1100, 650));
  ASSERT_EQ(state().jobs.count("a"), 1u);
  EXPECT_TRUE(state().jobs["a"].running);
  EXPECT_EQ(state().jobs["a"].action, "INSTALL");
  EXPECT_EQ(state().status_message, "");
  // The job cannot reach its host: it ends in its error and the sweep sees it.
  for (int i = 0; i < 400 && state().jobs["a"].running; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    frame(now_ += 0.05);
  }
  EXPECT_FALSE(state().jobs["a"].running);
  EXPECT_TRUE(state().jobs["a"].progress.copy().error.has_value());
  EXPECT_EQ(state().access_code, " k1 ");  // kept as typed

  // Installed with a runnable program: PLAY starts it and says so; the window stays.
  mark_installed(folder("a"), "2");
  state().jobs.clear();
  state().products[0].exe = "bin/run.sh";
  const fs::path mark = temp_.path() / "ran";
  // The script writes its arguments into `mark`, which shows it ran; the wait allows 200 x 20 ms.
  testing_support::write_file(folder("a") / "bin/run.sh", "#!/bin/sh\necho \"$@\" > '" + mark.string() + "'\n");
  click(ImVec2(1100, 650));
  EXPECT_EQ(state().status_message, "Name a started.");
  for (int i = 0; i < 200 && !fs::exists(mark); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(fs::exists(mark));
  EXPECT_TRUE(ctx_->commands.empty());
  // A program that is not there: its error is the status, in the text colour.
  state().products[0].exe = "bin/missing";
  click(ImVec2(1100, 650));
  EXPECT_NE(state().status_message.find("did not start"), std::string::npos) << state().status_message;
}

// ---- tabs and the version choice
TEST_F(LibraryFrames, TabsOnePerGameAndTheirClickRules) {
  list({product("a1", "a", "1"), product("a2", "a", "1"), product("b1", "b", "1"), product("c1", "c", "1")});
  ImDrawData* d = frame(1.0);
  // Three tabs: 9 quads each of the account frame, 96 apart.
  const auto frames = vertices_of(d, app().textures.account);
  // 3 tabs x 9 quads x 6 vertices = 162.
  EXPECT_EQ(frames.size(), 3u * 9 * 6);
  const Box all = box_of(frames);
  EXPECT_EQ(all.x0, 24);
  // The third tab starts at 24 + 192 and is 84 wide, ending at 300.
  EXPECT_EQ(all.x1, 24 + 96 * 2 + 84);
  // The selected tab's bar is gold under the first tab.
  const Box bar = box_of(within(coloured(d, colours().gold), 0, 91, 1280, 95));
  // The gold bar sits 8 inside both ends of the first tab, from 24 + 8 to 24 + 84 − 8.
  EXPECT_EQ(bar.x0, 32);
  EXPECT_EQ(bar.x1, 100);

  // Set straight to the second product of game a, so a click on a's tab could be seen to reset it
  // to a1.
  state().selected_id = "a2";
  click(ImVec2(60, 50));  // the selected tab: nothing changes
  EXPECT_EQ(state().selected_id, "a2");
  // Another game's tab selects that game's first product.
  click(ImVec2(24 + 96 + 40, 50));
  EXPECT_EQ(state().selected_game, "b");
  EXPECT_EQ(state().selected_id, "b1");
  state().status_message = "kept";
  click(ImVec2(24 + 192 + 40, 50));
  EXPECT_EQ(state().selected_id, "c1");
  EXPECT_EQ(state().status_message, "kept");  // only the version choice clears it
}

TEST_F(LibraryFrames, EmptyListDrawsNoTabsPanelOrCodeRow) {
  list({});
  ImDrawData* d = frame(1.0);
  EXPECT_TRUE(vertices_of(d, app().textures.account).empty());
  EXPECT_TRUE(vertices_of(d, app().textures.panel).empty());
  EXPECT_EQ(child_window("##library_code"), nullptr);
  // The version chooser's child window stays even with nothing listed.
  EXPECT_NE(child_window("##library_version"), nullptr);
}

TEST_F(LibraryFrames, CodeRowOnlyForACodeProductNotInstalled) {
  Product p = product("a", "g", "2");
  p.needs_code = 1;
  list({p});
  frame(1.0);
  EXPECT_NE(child_window("##library_code"), nullptr);
  // A typed code does not keep the row once the product is installed.
  state().access_code = "typed";
  mark_installed(folder("a"), "2");
  frame(2.0);
  EXPECT_EQ(child_window("##library_code"), nullptr);
}

TEST_F(LibraryFrames, DetailsLineOfTwoLinesMovesTheNotesDown) {
  // A 60-character version makes the details line wrap onto two lines.
  Product p = product("a", "g", std::string(60, 'v'));
  p.size = 1'500'000'000;
  p.notes = "Notes";
  list({p});
  ImDrawData* d = frame(1.0);
  const Box panel = box_of(vertices_of(d, app().textures.panel));
  const float one_line = layout_text("Ag", fw::kProportional, 15, 0, 0).extent.y;
  const float notes = layout_text("Notes", fw::kProportional, 15, 0, 340).extent.y;
  const float details = layout_wrapped(details_line(p, std::nullopt), fw::kProportional, 15, 0).extent.y;
  ASSERT_GT(details, one_line);
  EXPECT_EQ(panel.x0, 1280 - 420);
  EXPECT_EQ(panel.y0, 120);
  // The panel grows by exactly the details line's extra height over one line, on top of the notes
  // (wrapped at 340) plus 116.
  EXPECT_FLOAT_EQ(panel.y1 - panel.y0, notes + 116 + details - one_line);
}

// ---- news
TEST_F(LibraryFrames, NewsCardsThatDoNotFitAreLeftOutWhole) {
  const std::string text(300, 'x');
  Json cards = Json::array();
  std::vector<NewsCard> news;
  // Six equal cards, more than the column can hold.
  for (int i = 0; i < 6; ++i) news.push_back({"T" + std::to_string(i), "", "word word word word word word word word "
                                                                         "word word word word word word word word"});
  app().news.replace(news);
  ImDrawData* d = frame(1.0);
  const auto vs = vertices_of(d, app().textures.card);
  ASSERT_FALSE(vs.empty());
  // Each card is 9 quads of 6 vertices, 54 in all.
  const std::size_t shown = vs.size() / 54;
  EXPECT_LT(shown, 6u);
  EXPECT_LE(box_of(vs).y1, 720 - 144);
  // One more card's height would pass the line.
  const float h = layout_text(news[0].text, fw::kProportional, 14, 0, 380 - 44).extent.y + 70;
  EXPECT_GT(box_of(vs).y1 + 10 + h, 720 - 144);
  EXPECT_EQ(box_of(vs).x0, 36);
  // 0.32 x 1280 = 409.6, so 380 wins.
  EXPECT_FLOAT_EQ(box_of(vs).x1, 36 + 380);  // min(0.32 W, 380)
}

// ---- re-asking for the list
TEST_F(LibraryFrames, PeriodicReaskAndItsRepaint) {
  // last_ask starts at 0, so the first re-ask is due at 600 and the frame at 1.0 asks for a
  // repaint 599 later.
  app().config["library"]["recheck_s"] = 600;
  frame(1.0);
  ASSERT_FALSE(focus_->delays.empty());
  EXPECT_DOUBLE_EQ(focus_->delays.front(), 599.0);
  focus_->delays.clear();
  // At 599.95 only 0.05 remains, yet the delay asked is 0.1; no re-ask yet.
  frame(599.95);
  EXPECT_DOUBLE_EQ(state().last_ask, 0.0);
  EXPECT_DOUBLE_EQ(focus_->delays.front(), 0.1);
  focus_->delays.clear();
  // Due at 600: it asks, and the next repaint is a full period away.
  frame(600.0);
  EXPECT_DOUBLE_EQ(state().last_ask, 600.0);
  EXPECT_DOUBLE_EQ(focus_->delays.front(), 600.0);

  // A period of 0.5 after the ask at 600 is due at 600.5, not at 600.4.
  app().config["library"]["recheck_s"] = 0.5;  // fractions count
  frame(600.4);
  EXPECT_DOUBLE_EQ(state().last_ask, 600.0);
  frame(600.5);
  EXPECT_DOUBLE_EQ(state().last_ask, 600.5);
}

TEST_F(LibraryFrames, RecheckZeroStillReasksOnRegainedFocus) {
  // Zero turns the timed re-ask off; only a regained focus asks, at most once per 30.5.
  app().config["library"]["recheck_s"] = 0;
  app().config["library"]["recheck_focus_s"] = 30.5;
  frame(1.0);
  frame(5000.0);
  EXPECT_DOUBLE_EQ(state().last_ask, 0.0);
  for (double d : focus_->delays) EXPECT_TRUE(d == 0.016 || d == 0.25) << d;  // no step-7 wake-up
  focus_->focus = false;
  frame(5001.0);
  focus_->focus = true;
  frame(5002.0);
  // Losing then regaining focus asks at once and clears the regained flag.
  EXPECT_DOUBLE_EQ(state().last_ask, 5002.0);
  EXPECT_FALSE(state().focus_regained);
  // Regained again soon after: too early, it waits for recheck_focus_s.
  focus_->focus = false;
  frame(5003.0);
  focus_->focus = true;
  frame(5010.0);
  EXPECT_DOUBLE_EQ(state().last_ask, 5002.0);
  // 5002 + 30.5 = 5032.5: the wait has passed and the held regain asks.
  frame(5032.5);
  EXPECT_DOUBLE_EQ(state().last_ask, 5032.5);
}

TEST_F(LibraryFrames, FocusRegainedDuringAJobReasksAfterIt) {
  app().config["library"]["recheck_s"] = 0;
  ProductJob job;
  job.running = true;
  state().jobs["a"] = job;
  frame(1.0);
  focus_->focus = false;
  frame(2.0);
  focus_->focus = true;
  frame(100.0);
  // The regain is held while the job runs.
  EXPECT_DOUBLE_EQ(state().last_ask, 0.0);  // a job runs: no re-ask
  EXPECT_TRUE(state().focus_regained);
  update_progress(state().jobs["a"].progress, [](Progress& p) { p.done = true; });
  // The sweep ends the job in this frame and the held regain asks in the same frame, at 101.
  frame(101.0);
  EXPECT_FALSE(state().jobs["a"].running);
  EXPECT_DOUBLE_EQ(state().last_ask, 101.0);
}

// A list outcome that arrives while a job runs is not applied and busy stays set; it is applied
// once the job has ended.
TEST_F(LibraryFrames, ListOutcomeWaitsWhileAJobRuns) {
  list({product("a", "g", "1")});
  ProductJob job;
  job.running = true;
  state().jobs["a"] = job;
  state().busy = true;
  ProductList fresh;
  fresh.products = {product("b", "g", "1")};
  state().list_result.replace(ListOutcome(fresh));
  frame(1.0);
  EXPECT_EQ(state().products[0].id, "a");
  EXPECT_TRUE(state().busy);
  update_progress(state().jobs["a"].progress, [](Progress& p) { p.error = "x"; });
  frame(2.0);
  EXPECT_EQ(state().products[0].id, "b");
  EXPECT_FALSE(state().busy);
  // A failed outcome only sets the list message; the products shown stay.
  state().list_result.replace(ListOutcome(tl::unexpected(std::string("bad"))));
  frame(3.0);
  EXPECT_EQ(state().list_message, "The download list could not be read: bad");
  EXPECT_EQ(state().products[0].id, "b");
}

TEST_F(LibraryFrames, BrokenProgressLockLeavesTheJobRunning) {
  ProductJob job;
  job.running = true;
  // A job whose progress cannot be read is not treated as ended.
  job.progress.break_slot();
  state().jobs["a"] = job;
  frame(1.0);
  EXPECT_TRUE(state().jobs["a"].running);
}

// ---- the launcher's own row
TEST_F(LibraryFrames, LauncherRowIsTriedOncePerVersion) {
  // 64 characters, the length a SHA-256 hash has in hex; 63 below is one short.
  const std::string sha(64, 'a');
  auto row = [&](std::int64_t version, std::string url, std::string hash) {
    SelfRow r;
    r.version = version;
    r.url = std::move(url);
    r.sha256 = std::move(hash);
    return r;
  };
  // The test deployment's own number is 2.
  for (const SelfRow& r : {row(2, "https://127.0.0.9/l", sha), row(1, "https://127.0.0.9/l", sha),
                           row(3, "", sha), row(3, "https://127.0.0.9/l", std::string(63, 'a'))}) {
    state().launcher_row = r;
    frame(now_ += 1);
    EXPECT_FALSE(state().updating);
    EXPECT_EQ(state().last_tried_version, 0);
  }
  // No host answers: the update fails, says so, and that version is not tried again.
  list({product("a", "g", "1")});
  state().launcher_row = row(3, "https://127.0.0.9/l", sha);
  mark_installed(folder("a"), "1");
  frame(now_ += 1);
  EXPECT_TRUE(state().updating);
  EXPECT_EQ(state().last_tried_version, 3);
  EXPECT_EQ(decide_action(state(), app().config, &state().products[0], std::string("1"), {}).label, "PLAY");
  // Up to 600 waits of 25 ms while nothing answers the update.
  for (int i = 0; i < 600 && state().updating; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    frame(now_ += 0.05);
  }
  ASSERT_FALSE(state().updating);
  EXPECT_EQ(state().status_message.rfind("The launcher's update: ", 0), 0u) << state().status_message;
  // Version 3 is now recorded as tried, so the next frame does not start it again.
  frame(now_ += 1);
  EXPECT_FALSE(state().updating);
  EXPECT_TRUE(ctx_->commands.empty());
  // A false outcome changes nothing.
  state().status_message.clear();
  // A false outcome ends the updating state without a message and without closing the window.
  state().self_update_result.replace(SelfUpdateOutcome(false));
  state().updating = true;
  frame(now_ += 1);
  EXPECT_FALSE(state().updating);
  EXPECT_EQ(state().status_message, "");
  EXPECT_TRUE(ctx_->commands.empty());
}

// ---- the settings popup
namespace {
const Colour kButton = IM_COL32(40, 30, 24, 220);
// 0.35 x 220 = 77.
const Colour kButtonDisabled = IM_COL32(40, 30, 24, 77);  // plainly dimmed: alpha 0.35
}  // namespace

TEST_F(LibraryFrames, SettingsPopupUninstallButtonRules) {
  state().settings_open = true;
  list({});
  ImDrawData* d = frame(1.0);
  // The popup 10 below the gear; no product: no button.
  const Box panel = box_of(vertices_of(d, app().textures.panel));
  // The popup's panel starts at 1280 − 344 and runs from 80 to 250.
  EXPECT_EQ(panel.x0, 1280 - 344);
  EXPECT_EQ(panel.y0, 80);
  EXPECT_EQ(panel.y1, 250);
  // Only the settings child window's own draw list is read, so buttons elsewhere on the screen do
  // not count.
  auto button_in_popup = [&](Colour c) {
    ImGuiWindow* w = child_window("##library_settings");
    return coloured_in(w ? w->DrawList : nullptr, c);
  };
  EXPECT_NE(child_window("##library_settings"), nullptr);
  EXPECT_TRUE(button_in_popup(kButton).empty());
  EXPECT_TRUE(button_in_popup(kButtonDisabled).empty());

  list({product("a", "g", "1")});
  d = frame(2.0);
  EXPECT_FALSE(button_in_popup(kButtonDisabled).empty());  // not installed
  mark_installed(folder("a"), "1");
  ProductJob job;
  job.running = true;
  state().jobs["a"] = job;
  d = frame(3.0);
  EXPECT_FALSE(button_in_popup(kButtonDisabled).empty());  // its job runs
  const Box disabled = box_of(button_in_popup(kButtonDisabled));
  // A click on the disabled face must leave the installed folder in place.
  click(ImVec2((disabled.x0 + disabled.x1) / 2, (disabled.y0 + disabled.y1) / 2));
  EXPECT_TRUE(fs::exists(folder("a")));

  // The job ends in an error; the next frame's sweep sees it and the button comes back.
  update_progress(state().jobs["a"].progress, [](Progress& p) {
    p.error = "failed";
    p.bytes_total = 10;
  });
  d = frame(now_ += 1);
  ASSERT_FALSE(button_in_popup(kButton).empty());
  const Box button = box_of(button_in_popup(kButton));
  EXPECT_GE(button.x0, 1280 - 344 + 24);
  click(ImVec2((button.x0 + button.x1) / 2, (button.y0 + button.y1) / 2));
  EXPECT_FALSE(fs::exists(folder("a")));
  // Uninstalling drops the job as well as the folder, closes the popup and clears the status.
  EXPECT_EQ(state().jobs.count("a"), 0u);  // no bar, no RETRY left
  EXPECT_FALSE(state().settings_open);
  EXPECT_EQ(state().status_message, "");
  d = frame(now_ += 1);
  EXPECT_TRUE(vertices_of(d, app().textures.bar).empty());
}

TEST_F(LibraryFrames, GearTogglesThePopupAndOtherClicksLeaveItOpen) {
  list({product("a", "g", "1")});
  frame(1.0);
  // The gear lies at 1280 − 176 + 22; a click elsewhere leaves the popup open, a second gear click
  // closes it.
  click(ImVec2(1280 - 176 + 22, 48));
  EXPECT_TRUE(state().settings_open);
  click(ImVec2(600, 400));
  EXPECT_TRUE(state().settings_open);
  click(ImVec2(1280 - 176 + 22, 48));
  EXPECT_FALSE(state().settings_open);
}

// ---- the window's own buttons stay live over the dialogs
TEST_F(LibraryFrames, TheWindowsOwnButtonsAnswerOverTheAgreementDialog) {
  // The window's own close and minimise buttons are drawn only when it is borderless.
  ASSERT_TRUE(config_flag(app().config, {"borderless"}));
  list({});
  state().agreement_open = true;
  state().settings_open = true;
  frame(1.0);
  // Close at (right - 64, top + 26) to (right - 20, top + 70); minimise 52 further left.
  for (auto [at, command] : {std::pair{ImVec2(1190, 48), fw::ViewportCommand::Minimise},
                             std::pair{ImVec2(1240, 48), fw::ViewportCommand::Close}}) {
    // The pointer first rests on the button for a frame, so the click lands on a hovered button;
    // each click must send exactly one command and leave the dialog open.
    ctx_->commands.clear();
    ctx_->set_pointer(at, false);
    frame(now_ += 0.05);
    click(at);
    ASSERT_EQ(ctx_->commands.size(), 1u);
    EXPECT_EQ(ctx_->commands[0], command);
    EXPECT_TRUE(state().agreement_open);
  }
}

// ---- the agreement dialog
TEST_F(LibraryFrames, AgreementDialogSizesBulletsAndClose) {
  // The first section holds a bullet, a plain line and a bullet with no text; the second has a
  // title and no lines.
  make(ImVec2(1280, 720), R"({"agreement":{"title":"T","sections":[
      {"title":"","lines":["- word","word","- "]},{"title":"S","lines":[]}]}})");
  list({});
  state().agreement_open = true;
  ImDrawData* d = frame(1.0);
  const Box panel = box_of(vertices_of(d, app().textures.panel));
  EXPECT_EQ(panel.x1 - panel.x0, 680);
  EXPECT_EQ(panel.y1 - panel.y0, 600);
  // Centred: (1280 − 680) / 2 = 300 and (720 − 600) / 2 = 60.
  EXPECT_EQ(panel.x0, 300);
  EXPECT_EQ(panel.y0, 60);
  ImGuiWindow* scroll = child_window("##agreement_scroll");
  ASSERT_NE(scroll, nullptr);
  EXPECT_EQ(scroll->Size.y, 470);
  // A dark veil drawn over the screen behind the dialog.
  EXPECT_FALSE(coloured(d, IM_COL32(0, 0, 0, 160)).empty());

  // Three rows of body text: the bullet lines start 28 further right.
  auto body = within(glyphs(d, colours().text), 300, 60, 980, 560);
  ASSERT_FALSE(body.empty());
  // Rows by the top of each glyph quad (six vertices each).
  std::map<float, float> row_x;
  // Quads whose tops lie within 8 of a row already seen join that row, which keeps its leftmost x.
  for (std::size_t q = 0; q + 6 <= body.size(); q += 6) {
    const Box g = box_of(std::vector<ImDrawVert>(body.begin() + q, body.begin() + q + 6));
    bool merged = false;
    for (auto& [y, x] : row_x)
      if (std::abs(y - g.y0) < 8) {
        x = std::min(x, g.x0);
        merged = true;
      }
    if (!merged) row_x[g.y0] = g.x0;
  }
  ASSERT_EQ(row_x.size(), 3u);
  auto it = row_x.begin();
  const float first = it->second, second = (++it)->second, third = (++it)->second;
  // The second row starts 28 left of the first, and the third lines up with the first.
  EXPECT_FLOAT_EQ(first - second, 28);
  EXPECT_FLOAT_EQ(third, first);

  // The close button is gold text on a button below the scroll area.
  ImGuiWindow* dialog = nullptr;  // the panel's own area: ".../##agreement_<8 hex>"
  // "/##agreement_" is 13 characters and 8 more follow it, 21 from the end.
  for (ImGuiWindow* w : GImGui->Windows)
    if (const std::string name = w->Name; name.size() > 21 && name.rfind("/##agreement_") == name.size() - 21)
      dialog = w;
  ASSERT_NE(dialog, nullptr);
  // The close button's face is the same colour as the popup's button.
  const Box close = box_of(coloured_in(dialog->DrawList, IM_COL32(40, 30, 24, 220)));
  ASSERT_FALSE(close.empty());
  EXPECT_GT(close.y0, scroll->Pos.y + 470);
  click(ImVec2((close.x0 + close.x1) / 2, (close.y0 + close.y1) / 2));
  EXPECT_FALSE(state().agreement_open);
}

TEST(AgreementLines, BulletMarker) {
  // Only "- " with its space marks a bullet; "-word" is plain, and "- " alone is an empty bullet.
  EXPECT_TRUE(agreement_line_of("- word").bullet);
  EXPECT_EQ(agreement_line_of("- word").text, "word");
  EXPECT_FALSE(agreement_line_of("word").bullet);
  EXPECT_FALSE(agreement_line_of("-word").bullet);
  EXPECT_TRUE(agreement_line_of("- ").bullet);
  EXPECT_EQ(agreement_line_of("- ").text, "");
}

TEST_F(LibraryFrames, AgreementPanelIs680WideDownTo760Points) {
  make(ImVec2(1024, 576));
  state().agreement_open = true;
  ImDrawData* d = frame(1.0);
  Box panel = box_of(vertices_of(d, app().textures.panel));
  EXPECT_EQ(panel.x1 - panel.x0, 680);
  // Height is the window's less 120: 720 gives 600 and 576 gives 456.
  EXPECT_EQ(panel.y1 - panel.y0, 456);
  make(ImVec2(700, 576));
  state().agreement_open = true;
  d = frame(1.0);
  panel = box_of(vertices_of(d, app().textures.panel));
  // At 700 wide the panel is 700 − 80 = 620; the expectations fit a width of 680 from 760 wide up.
  EXPECT_EQ(panel.x1 - panel.x0, 620);
}

}  // namespace

namespace {
TEST_F(LibraryFrames, SupportPageThatCannotOpenIsReportedOnStandardErrorOnly) {
  list({product("a", "g", "1")});
  frame(1.0);
  // getenv can return null; an empty string is then put back.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", temp_.path().c_str(), 1);  // no command interpreter to be found
  testing::internal::CaptureStderr();
  // 1280 − 176 − 24 − 10 = 1070, just inside the support link's right end.
  click(ImVec2(1280 - 176 - 24 - 10, 48));  // the right end of the support link
  const std::string err = testing::internal::GetCapturedStderr();
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(err.rfind("[Library] https://q472.example/support not opened: ", 0), 0u) << err;
  EXPECT_EQ(err.back(), '\n');
  // The failure reaches only standard error: no status, no dialog and no window command.
  EXPECT_EQ(state().status_message, "");
  EXPECT_FALSE(state().agreement_open);
  EXPECT_TRUE(ctx_->commands.empty());
}
}  // namespace
