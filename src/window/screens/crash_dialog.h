#pragma once
// The crash dialog's plan for one frame: its words, the texts it shows above and below
// the note box, and its two button places, worked out from the app's state before
// anything is drawn. LauncherApp::crash_dialog draws the plan and acts on its clicks.
// Window thread only (the functions are pure and may run anywhere).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "crash/report.h"
#include "crash/upload.h"
#include "window/framework/kit.h"

namespace q472 {

// The dialog's words from the configuration's "crash" section; a key that is missing
// or not a string keeps its default.
struct CrashWords {
  std::string title = "Q472 closed unexpectedly";
  std::string body = "Send a crash report to help us fix it?";
  std::string contact;
  std::string note_hint = "What were you doing? (optional)";
  std::string sending = "Sending...";
  std::string sent = "Sent. Thank you.";
  std::string failed = "Not sent:";
  std::string send = "Send";
  std::string dont = "Don't send";
  std::string close = "Close";
};
CrashWords crash_words(const LauncherConfig& config);

// The error line: the panic's first line without a closing "\r" (with the next line
// after it when it ends in ":", where the game puts the message), cut to 110 code
// points; "<kind> (exit <code>)" when the first line is empty.
std::string crash_error_line(const CrashReport& report);

// One text of the dialog, as it is laid out (the ligature break already applied where
// the dialog wants it), and the space that follows it.
struct CrashText {
  std::string text;
  std::string family;
  float size = 0;
  Colour colour = 0;
  float space_after = 0;
};

struct CrashButton {
  enum class Action { Close, Send };
  ImRect rect;
  std::string label;  // drawn by big_button, which breaks its ligatures
  bool enabled = false;
  Action action = Action::Close;
};

struct CrashDialogPlan {
  ImRect panel;    // 640 x 350, its centre 50 points above the screen's
  ImRect content;  // the panel inset by 28 on every side
  std::vector<CrashText> texts;  // title, body, contact and, with a report, the error line
  std::string note_hint;
  bool note_enabled = true;
  std::optional<CrashText> state_line;
  std::vector<CrashButton> buttons;
};

CrashDialogPlan plan_crash_dialog(const CrashWords& words, const std::optional<CrashReport>& report,
                                  const CrashSendState& state, std::uint32_t sends, const ImRect& screen,
                                  const ThemeColours& colours);

// The note as the note box shows it: wrapped at the box's width with line breaks of its
// own. `fit` gives how many bytes of a line fit on one row (the text's length when all
// of it does). `soft` holds the note's positions at which a shown break was added.
struct WrappedNote {
  std::string shown;
  std::vector<std::size_t> soft;
};
WrappedNote wrap_note(const std::string& note, const std::function<std::size_t(std::string_view)>& fit);
// A position in the note and the same position in the shown text (after a break that
// sits there), and back.
std::size_t shown_index(const WrappedNote& wrapped, std::size_t note_index);
std::size_t note_index(const WrappedNote& wrapped, std::size_t shown_index);

// An edit of the shown text turned into an edit of the note: the new note and the
// cursor in it. Removing only a shown break removes the character before it (after it
// with `forward_delete`), as it would in a box that wraps by itself.
struct NoteEdit {
  std::string note;
  std::size_t cursor = 0;
};
NoteEdit apply_shown_edit(const std::string& note, const WrappedNote& before, const std::string& shown_after,
                          bool forward_delete);

}  // namespace q472
