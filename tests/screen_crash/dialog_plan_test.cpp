// The crash dialog's plan: its words, the error line, which texts keep their ligatures,
// the button places and when each button can be pressed; and the note box's own
// wrapping, which must never change the note itself.
#include <gtest/gtest.h>

#include "window/screens/crash_dialog.h"
#include "window/frame_fixture.h"

using namespace q472;

using namespace window_test;
using Stage = CrashSendState::Stage;

namespace {

const ThemeColours kColours{1, 2, 3, 4, 5};
const ImRect kScreen(ImVec2(0, 0), ImVec2(1280, 720));

CrashReport report_with(std::string panic, std::string kind = "exit", std::int64_t exit_code = 3) {
  CrashReport r;
  r.kind = std::move(kind);
  r.exit_code = exit_code;
  r.panic = std::move(panic);
  return r;
}

CrashSendState state(Stage stage, std::string error = {}) { return CrashSendState{stage, 0, std::move(error)}; }

bool same_rect(const ImRect& a, const ImRect& b) {
  return a.Min.x == b.Min.x && a.Min.y == b.Min.y && a.Max.x == b.Max.x && a.Max.y == b.Max.y;
}

}  // namespace

TEST(CrashWords, DefaultsAndConfiguredWords) {
  const CrashWords none = crash_words(Json());
  EXPECT_EQ(none.title, "Q472 closed unexpectedly");
  EXPECT_EQ(none.body, "Send a crash report to help us fix it?");
  EXPECT_EQ(none.contact, "");
  EXPECT_EQ(none.note_hint, "What were you doing? (optional)");
  EXPECT_EQ(none.sending, "Sending...");
  EXPECT_EQ(none.sent, "Sent. Thank you.");
  EXPECT_EQ(none.failed, "Not sent:");
  EXPECT_EQ(none.send, "Send");
  EXPECT_EQ(none.dont, "Don't send");
  EXPECT_EQ(none.close, "Close");

  // A word that is not a string keeps its default.
  const CrashWords some = crash_words(Json::parse(R"({"crash":{"title":"T","contact":"mail us","send":7,"close":null}})"));
  EXPECT_EQ(some.title, "T");
  EXPECT_EQ(some.contact, "mail us");
  EXPECT_EQ(some.send, "Send");
  EXPECT_EQ(some.close, "Close");

  // The built-in configuration carries every word.
  const CrashWords built_in = crash_words(load_config());
  EXPECT_EQ(built_in.title, "Q472 closed unexpectedly");
  EXPECT_NE(built_in.body.find("No IP address is kept."), std::string::npos);
  EXPECT_FALSE(built_in.contact.empty());
}

TEST(CrashErrorLine, Table) {
  const std::string long_line = std::string(100, 'a') + "ÆØÅæøåé€𝄞xyz";  // 113 code points, more bytes
  struct Case {
    std::string panic, kind;
    std::int64_t exit_code;
    std::string line;
  } cases[] = {
      {"", "exit", 3, "exit (exit 3)"},
      {"", "no_start", -1, "no_start (exit -1)"},
      {"\nsecond line", "panic", 101, "panic (exit 101)"},
      {"\r\nsecond line", "panic", -1073741819, "panic (exit -1073741819)"},
      {"out of memory\r\nat render", "panic", 0, "out of memory"},
      {"only\rinside", "panic", 0, "only\rinside"},
      {"ends with cr\r", "panic", 0, "ends with cr"},
      {long_line, "panic", 0, std::string(100, 'a') + "ÆØÅæøåé€𝄞x"},
      {std::string(110, 'b') + "\nmore", "panic", 0, std::string(110, 'b')},
      {"thread 'main' failed at src/main:12: --crash-test", "panic", 101,
       "thread 'main' failed at src/main:12: --crash-test"},
      // A place that ends in ":" takes the message on the line after it; nothing more.
      {"thread main panicked at src/main.rs:12:5:\r\n--crash (demo)\nnote: backtrace", "panic", 101,
       "thread main panicked at src/main.rs:12:5: --crash (demo)"},
      {"thread main panicked at src/main.rs:12:5:", "panic", 101, "thread main panicked at src/main.rs:12:5:"},
      {"at src/main.rs:12:5:\n\nlater", "panic", 101, "at src/main.rs:12:5:"},
      {"a:" + std::string(120, 'c'), "panic", 0, "a:" + std::string(108, 'c')},
      {"a:\n" + std::string(120, 'c'), "panic", 0, "a: " + std::string(107, 'c')},
  };
  for (const auto& c : cases)
    EXPECT_EQ(crash_error_line(report_with(c.panic, c.kind, c.exit_code)), c.line) << c.panic;
  // The test report of --mode=crash is shown whole.
  EXPECT_EQ(crash_error_line(test_crash_report()), test_crash_report().panic);
}

TEST(CrashPlan, PanelAndTextsInOrderWithTheirLook) {
  auto ctx = make_context();  // the fonts hold the family "inter", which the dialog leaves out
  CrashWords w;
  w.contact = "write to us";
  const CrashDialogPlan plan = plan_crash_dialog(w, report_with("boom"), state(Stage::Idle), 0, kScreen, kColours);
  EXPECT_TRUE(same_rect(plan.panel, ImRect(ImVec2(320, 135), ImVec2(960, 485))));
  EXPECT_TRUE(same_rect(plan.content, ImRect(ImVec2(348, 163), ImVec2(932, 457))));
  ASSERT_EQ(plan.texts.size(), 4u);
  const CrashText& title = plan.texts[0];
  EXPECT_EQ(title.size, 26);
  EXPECT_EQ(title.colour, kColours.gold);
  EXPECT_EQ(title.space_after, 6);
  EXPECT_EQ(plan.texts[1].size, 15);
  EXPECT_EQ(plan.texts[1].colour, kColours.text);
  // One family for all of the dialog's texts.
  for (const CrashText& t : plan.texts) EXPECT_EQ(t.family, fw::kProportional) << t.text;
  EXPECT_EQ(plan.texts[2].size, 14);
  EXPECT_EQ(plan.texts[2].colour, kColours.text);
  EXPECT_EQ(plan.texts[3].text, "boom");
  EXPECT_EQ(plan.texts[3].size, 15);  // as large as the body, to be read
  EXPECT_EQ(plan.texts[3].colour, kColours.text_dim);
  EXPECT_EQ(plan.texts[3].space_after, 6);
  EXPECT_FALSE(plan.state_line);

  // Without a report no error line is planned; an empty contact still takes its line.
  const CrashDialogPlan bare = plan_crash_dialog(CrashWords{}, std::nullopt, state(Stage::Idle), 0, kScreen, kColours);
  ASSERT_EQ(bare.texts.size(), 3u);
  EXPECT_EQ(bare.texts[2].text, "");
  EXPECT_EQ(bare.texts[2].space_after, 6);
}

TEST(CrashPlan, WhichTextsBreakTheirLigatures) {
  auto ctx = make_context();
  CrashWords w;
  w.title = w.body = w.contact = w.note_hint = w.sending = w.sent = w.failed = w.send = w.dont = w.close = "fifl";
  const std::string broken = "f\u200Cif\u200Cl";
  const CrashReport report = report_with("fifl failed");

  const CrashDialogPlan failed =
      plan_crash_dialog(w, report, state(Stage::Failed, "fifl error"), 1, kScreen, kColours);
  EXPECT_EQ(failed.texts[0].text, broken);  // title
  EXPECT_EQ(failed.texts[1].text, broken);  // body
  EXPECT_EQ(failed.texts[2].text, "fifl");  // contact, as written
  EXPECT_EQ(failed.texts[3].text, "fifl failed");  // error line, as written
  EXPECT_EQ(failed.note_hint, broken);
  ASSERT_TRUE(failed.state_line);
  // The failed word is broken, the error text after it is not.
  EXPECT_EQ(failed.state_line->text, broken + " fifl error");
  EXPECT_EQ(failed.state_line->colour, kColours.red);
  EXPECT_EQ(failed.state_line->size, 15);

  const auto sending = plan_crash_dialog(w, report, state(Stage::Sending), 1, kScreen, kColours);
  EXPECT_EQ(sending.state_line->text, broken);
  EXPECT_EQ(sending.state_line->colour, kColours.text_dim);
  const auto sent = plan_crash_dialog(w, report, state(Stage::Sent), 1, kScreen, kColours);
  EXPECT_EQ(sent.state_line->text, broken);
  EXPECT_EQ(sent.state_line->colour, kColours.gold);
  EXPECT_EQ(sent.state_line->size, 16);

  // Button labels go to the big button, which breaks them as it draws every label.
  for (const auto& b : failed.buttons) EXPECT_EQ(b.label, "fifl");
}

TEST(CrashPlan, ButtonsAndWhenTheyCanBePressed) {
  const ImRect rect_a(ImVec2(300, 509), ImVec2(620, 597));
  const ImRect rect_b(ImVec2(640, 509), ImVec2(960, 597));
  using Action = CrashButton::Action;
  struct Case {
    const char* name;
    CrashSendState state;
    std::uint32_t sends;
    bool dont_enabled, send_enabled;
  } cases[] = {
      {"idle", state(Stage::Idle), 0, true, true},
      {"sending", state(Stage::Sending), 1, false, false},
      {"failed once", state(Stage::Failed, "x"), 1, true, true},
      {"sending again", state(Stage::Sending), 2, false, false},
      {"failed twice", state(Stage::Failed, "x"), 2, true, false},
  };
  for (const auto& c : cases) {
    const auto plan = plan_crash_dialog(CrashWords{}, report_with(""), c.state, c.sends, kScreen, kColours);
    ASSERT_EQ(plan.buttons.size(), 2u) << c.name;
    EXPECT_TRUE(same_rect(plan.buttons[0].rect, rect_a)) << c.name;
    EXPECT_EQ(plan.buttons[0].label, "Don't send");
    EXPECT_EQ(plan.buttons[0].action, Action::Close);
    EXPECT_EQ(plan.buttons[0].enabled, c.dont_enabled) << c.name;
    EXPECT_TRUE(same_rect(plan.buttons[1].rect, rect_b)) << c.name;
    EXPECT_EQ(plan.buttons[1].label, "Send");
    EXPECT_EQ(plan.buttons[1].action, Action::Send);
    EXPECT_EQ(plan.buttons[1].enabled, c.send_enabled) << c.name;
    EXPECT_TRUE(plan.note_enabled) << c.name;
  }

  // Sent: Close alone, in the right place, always enabled, and the note is final.
  for (std::uint32_t sends : {1u, 2u}) {
    const auto sent = plan_crash_dialog(CrashWords{}, report_with(""), state(Stage::Sent), sends, kScreen, kColours);
    ASSERT_EQ(sent.buttons.size(), 1u);
    EXPECT_TRUE(same_rect(sent.buttons[0].rect, rect_b));
    EXPECT_EQ(sent.buttons[0].label, "Close");
    EXPECT_EQ(sent.buttons[0].action, Action::Close);
    EXPECT_TRUE(sent.buttons[0].enabled);
    EXPECT_FALSE(sent.note_enabled);
  }
}

// ---------------------------------------------------------------------------
// The note box's wrapping. `fit` here: ten bytes to a row, breaking after a blank when
// there is one, as the framework's word wrap does.

namespace {
std::size_t fit10(std::string_view t) {
  if (t.size() <= 10) return t.size();
  const std::size_t blank = t.substr(0, 10).rfind(' ');
  return blank == std::string_view::npos ? 10 : blank;
}
}  // namespace

TEST(NoteWrap, ShownTextAndPositions) {
  const WrappedNote w = wrap_note("one two three fours\nfive", fit10);
  EXPECT_EQ(w.shown, "one two \nthree \nfours\nfive");
  EXPECT_EQ(w.soft, (std::vector<std::size_t>{8, 14}));
  EXPECT_EQ(shown_index(w, 0), 0u);
  EXPECT_EQ(shown_index(w, 8), 9u);  // after the break
  EXPECT_EQ(shown_index(w, 19), 21u);
  EXPECT_EQ(note_index(w, 8), 8u);  // before the break
  EXPECT_EQ(note_index(w, 9), 8u);
  EXPECT_EQ(note_index(w, 21), 19u);

  // A word longer than a row is cut; a hard break and an empty note stay as they are.
  EXPECT_EQ(wrap_note("abcdefghijklmno", fit10).shown, "abcdefghij\nklmno");
  EXPECT_EQ(wrap_note("a\n\nb", fit10).shown, "a\n\nb");
  EXPECT_EQ(wrap_note("", fit10).shown, "");
  // A row that fits nothing still moves on by one character.
  EXPECT_EQ(wrap_note("éé", [](std::string_view t) { return t.size() <= 1 ? t.size() : 0; }).shown, "é\né");
}

TEST(NoteWrap, EditsOfTheShownTextChangeOnlyTheNote) {
  const std::string note = "one two three";
  const WrappedNote before = wrap_note(note, fit10);
  ASSERT_EQ(before.shown, "one two \nthree");
  struct Case {
    const char* name;
    std::string shown_after;
    bool forward;
    std::string note;
    std::size_t cursor;
  } cases[] = {
      {"typing at the end", "one two \nthrees", false, "one two threes", 14},
      {"typing before a break", "one two x\nthree", false, "one two xthree", 9},
      {"a hard line break", "one \ntwo \nthree", false, "one \ntwo three", 5},
      {"backspace over a soft break", "one two three", false, "one twothree", 7},
      {"delete over a soft break", "one two three", true, "one two hree", 8},
      {"removing a word across the break", "one hree", false, "one hree", 4},
      {"a paste of several lines", "one two \nA\nB\nthree", false, "one two A\nB\nthree", 12},
  };
  for (const auto& c : cases) {
    const NoteEdit e = apply_shown_edit(note, before, c.shown_after, c.forward);
    EXPECT_EQ(e.note, c.note) << c.name;
    EXPECT_EQ(e.cursor, c.cursor) << c.name;
    EXPECT_EQ(e.note.find('\0'), std::string::npos);
  }
  // Multi-byte characters are never split by an edit next to them.
  const std::string accents = "ééé";
  const NoteEdit e = apply_shown_edit(accents, wrap_note(accents, fit10), "éèéé", false);
  EXPECT_EQ(e.note, "éèéé");
  EXPECT_EQ(e.cursor, 4u);
}
