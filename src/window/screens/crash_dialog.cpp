// The crash dialog: tells the player that the game ended badly, shows the first line of
// the error, takes a note and sends the report on an upload thread of its own.
//
// [SECTION] words and the error line
// [SECTION] the plan of a frame
// [SECTION] drawing
// [SECTION] the note box
// [SECTION] the frame
#include "window/screens/crash_dialog.h"

#include <fmt/format.h>

#include <imgui_stdlib.h>

#include <algorithm>
#include <functional>
#include <system_error>
#include <thread>

#include "window/app/app.h"
#include "window/framework/fallback_font.h"
#include "window/framework/fonts.h"

namespace q472 {

// ---------------------------------------------------------------------------
// [SECTION] words and the error line

CrashWords crash_words(const LauncherConfig& config) {
  CrashWords w;
  auto take = [&](std::string& field, std::string_view key) {
    if (auto v = config_text(config, {"crash", key})) field = std::move(*v);
  };
  take(w.title, "title");
  take(w.body, "body");
  take(w.contact, "contact");
  take(w.note_hint, "note_hint");
  take(w.sending, "sending");
  take(w.sent, "sent");
  take(w.failed, "failed");
  take(w.send, "send");
  take(w.dont, "dont");
  take(w.close, "close");
  return w;
}

namespace {

constexpr std::size_t kErrorLineCodePoints = 110;

// The first `count` code points of a UTF-8 text (a code point is a lead byte and its
// continuation bytes).
std::string first_code_points(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool lead = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (lead && seen++ == count) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

}  // namespace

namespace {
// The line of `text` that starts at `from`, without its line feed or a carriage
// return before it; `from` moves past it.
std::string_view take_line(std::string_view text, std::size_t& from) {
  if (from >= text.size()) {
    from = std::string_view::npos;
    return {};
  }
  const std::size_t end = text.find('\n', from);
  std::string_view line = text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
  from = end == std::string_view::npos ? end : end + 1;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}
}  // namespace

std::string crash_error_line(const CrashReport& report) {
  std::size_t from = 0;
  const std::string_view first = take_line(report.panic, from);
  if (first.empty()) return fmt::format("{} (exit {})", report.kind, report.exit_code);
  // The game's panics name the place on the first line, ending in ":", and say what
  // went wrong on the next: without that line the player reads no reason at all.
  std::string line(first);
  if (line.back() == ':') {
    const std::string_view message = take_line(report.panic, from);
    if (!message.empty()) line += fmt::format(" {}", message);
  }
  return first_code_points(line, kErrorLineCodePoints);
}

// ---------------------------------------------------------------------------
// [SECTION] the plan of a frame

CrashDialogPlan plan_crash_dialog(const CrashWords& words, const std::optional<CrashReport>& report,
                                  const CrashSendState& state, std::uint32_t sends, const ImRect& screen,
                                  const ThemeColours& colours) {
  using Stage = CrashSendState::Stage;
  CrashDialogPlan plan;
  const ImVec2 centre(screen.GetCenter().x, screen.GetCenter().y - 50);
  plan.panel = ImRect(ImVec2(centre.x - 320, centre.y - 175), ImVec2(centre.x + 320, centre.y + 175));
  plan.content = ImRect(ImVec2(plan.panel.Min.x + 28, plan.panel.Min.y + 28),
                        ImVec2(plan.panel.Max.x - 28, plan.panel.Max.y - 28));

  const std::string prop = fw::kProportional;
  plan.texts.push_back({break_ligatures(words.title), prop, 26, colours.gold, 6});
  plan.texts.push_back({break_ligatures(words.body), prop, 15, colours.text, 0});
  // The contact line and the error line are shown as written: an address or an error
  // text must not change under the reader's eyes. One family for every text of the
  // dialog, and the error line as large as the other secondary lines, so it is read.
  plan.texts.push_back({words.contact, prop, 14, colours.text, 0});
  if (report) plan.texts.push_back({crash_error_line(*report), prop, 15, colours.text_dim, 0});
  plan.texts.back().space_after = 6;

  plan.note_hint = break_ligatures(words.note_hint);
  plan.note_enabled = state.stage != Stage::Sent;

  switch (state.stage) {
    case Stage::Idle: break;
    case Stage::Sending: plan.state_line = CrashText{break_ligatures(words.sending), prop, 15, colours.text_dim, 0}; break;
    case Stage::Sent: plan.state_line = CrashText{break_ligatures(words.sent), prop, 16, colours.gold, 0}; break;
    case Stage::Failed:
      plan.state_line = CrashText{break_ligatures(words.failed) + " " + state.error, prop, 15, colours.red, 0};
      break;
  }

  const float right = plan.panel.Max.x, bottom = plan.panel.Max.y;
  const ImRect rect_a(ImVec2(right - 660, bottom + 24), ImVec2(right - 340, bottom + 112));
  const ImRect rect_b(ImVec2(right - 320, bottom + 24), ImVec2(right, bottom + 112));
  using Action = CrashButton::Action;
  if (state.stage == Stage::Sent) {
    plan.buttons.push_back({rect_b, words.close, true, Action::Close});
  } else {
    const bool sending = state.stage == Stage::Sending;
    plan.buttons.push_back({rect_a, words.dont, !sending, Action::Close});
    plan.buttons.push_back({rect_b, words.send, sends < 2 && !sending, Action::Send});
  }
  return plan;
}

// ---------------------------------------------------------------------------
// [SECTION] drawing

namespace {

// A label of the content area: wrapped at the area's width, placed at the cursor, and
// the cursor moved below it. An empty text still takes its line.
void label(const CrashText& t) {
  const float width = ImGui::GetContentRegionAvail().x;
  TextBlock block = layout_text(t.text, t.family, t.size, t.colour, width, /*ligature_break=*/false);
  if (t.text.empty() && block.font) block.extent.y = t.size;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  block.draw(ImGui::GetWindowDrawList(), at);
  ImGui::Dummy(ImVec2(width, block.extent.y));
  if (t.space_after > 0) ImGui::Dummy(ImVec2(0, t.space_after));
}

// [SECTION] the note box
//
// The framework's multi-line box does not wrap, so a long note would run off to the
// side. The box is shown the note with line breaks of its own ("soft" breaks) at the
// box's width; every edit is turned back into an edit of the note itself, which never
// holds a soft break, and the note is wrapped again.

std::size_t next_code_point(std::string_view text, std::size_t i) {
  ++i;
  while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  return i;
}

std::size_t previous_code_point(std::string_view text, std::size_t i) {
  if (i == 0) return 0;
  --i;
  while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

WrappedNote wrap_note(const std::string& note, const std::function<std::size_t(std::string_view)>& fit) {
  WrappedNote out;
  out.shown.reserve(note.size() + note.size() / 32);
  std::size_t line = 0;
  while (line <= note.size()) {
    const std::size_t hard = std::min(note.find('\n', line), note.size());
    std::size_t at = line;
    while (at < hard) {
      const std::string_view rest(note.data() + at, hard - at);
      std::size_t cut = fit(rest);
      if (cut >= rest.size()) break;
      if (cut == 0) cut = next_code_point(rest, 0);
      // Blanks stay at the end of the line they follow.
      while (cut < rest.size() && (rest[cut] == ' ' || rest[cut] == '\t')) ++cut;
      if (cut >= rest.size()) break;
      out.shown.append(rest.substr(0, cut));
      out.shown.push_back('\n');
      out.soft.push_back(at + cut);
      at += cut;
    }
    out.shown.append(note, at, hard - at);
    if (hard == note.size()) break;
    out.shown.push_back('\n');
    line = hard + 1;
  }
  return out;
}

std::size_t shown_index(const WrappedNote& wrapped, std::size_t note_index) {
  std::size_t before = 0;
  for (std::size_t soft : wrapped.soft)
    if (soft <= note_index) ++before;
  return note_index + before;
}

std::size_t note_index(const WrappedNote& wrapped, std::size_t shown) {
  // The k-th break is shown at soft[k] + k; a position after it is one further on.
  std::size_t n = shown;
  for (std::size_t k = 0; k < wrapped.soft.size(); ++k)
    if (wrapped.soft[k] + k + 1 <= shown) --n;
  return n;
}

NoteEdit apply_shown_edit(const std::string& note, const WrappedNote& before, const std::string& shown_after,
                          bool forward_delete) {
  const std::string& old = before.shown;
  // The changed range: what both share at the front and at the back stays.
  std::size_t front = 0;
  while (front < old.size() && front < shown_after.size() && old[front] == shown_after[front]) ++front;
  auto continuation = [](const std::string& t, std::size_t i) {
    return i < t.size() && (static_cast<unsigned char>(t[i]) & 0xC0) == 0x80;
  };
  // Never split a character at either end.
  while (front > 0 && continuation(old, front)) --front;
  std::size_t back = 0;
  while (back < old.size() - front && back < shown_after.size() - front &&
         old[old.size() - 1 - back] == shown_after[shown_after.size() - 1 - back])
    ++back;
  while (back > 0 && continuation(old, old.size() - back)) --back;
  const std::size_t old_end = old.size() - back;
  const std::size_t new_end = shown_after.size() - back;
  const std::string inserted = shown_after.substr(front, new_end - front);

  // The same range in the note: soft breaks inside it simply go.
  std::size_t from = note_index(before, front);
  std::size_t to = note_index(before, old_end);
  if (inserted.empty() && from == to && old_end > front) {
    // Only a soft break was removed: the key meant the character beside it.
    if (forward_delete)
      to = to < note.size() ? next_code_point(note, to) : to;
    else
      from = previous_code_point(note, from);
  }
  NoteEdit e;
  e.note = note.substr(0, from) + inserted + note.substr(to);
  e.cursor = from + inserted.size();
  return e;
}

namespace {

struct NoteBoxData {
  std::string* note;
  float wrap_width;
};

std::size_t fit_in_box(std::string_view text, float wrap_width) {
  ImFont* font = ImGui::GetFont();
  const float scale = ImGui::GetFontSize() / font->FontSize;
  const char* end = font->CalcWordWrapPositionA(scale, text.data(), text.data() + text.size(), wrap_width);
  return static_cast<std::size_t>(end - text.data());
}

int on_note_edit(ImGuiInputTextCallbackData* data) {
  auto* box = static_cast<NoteBoxData*>(data->UserData);
  auto fit = [&](std::string_view t) { return fit_in_box(t, box->wrap_width); };
  const WrappedNote before = wrap_note(*box->note, fit);
  const std::string shown_after(data->Buf, static_cast<std::size_t>(data->BufTextLen));
  const bool forward = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Delete));
  const NoteEdit edit = apply_shown_edit(*box->note, before, shown_after, forward);
  *box->note = edit.note;
  const WrappedNote after = wrap_note(edit.note, fit);
  if (after.shown != shown_after) {
    data->DeleteChars(0, data->BufTextLen);
    data->InsertChars(0, after.shown.data(), after.shown.data() + after.shown.size());
  }
  data->CursorPos = static_cast<int>(shown_index(after, edit.cursor));
  data->SelectionStart = data->SelectionEnd = data->CursorPos;
  return 0;
}

// The height a label takes at the content area's width.
float label_height(const CrashText& t) {
  const TextBlock block =
      layout_text(t.text, t.family, t.size, t.colour, ImGui::GetContentRegionAvail().x, /*ligature_break=*/false);
  return block.font ? std::max(block.extent.y, t.size) : t.size;
}

// The note box: the whole width and the height left above `below` (three rows at the
// least), the hint while it is empty, no length limit.
void note_box(std::string& note, const std::string& hint, bool enabled, const ThemeColours& colours,
              FocusOrder* focus, float below) {
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(10, 8, 12, 200));
  ImGui::PushStyleColor(ImGuiCol_Border, (colours.text_dim & ~IM_COL32_A_MASK) | IM_COL32(0, 0, 0, 160));
  ImGui::PushStyleColor(ImGuiCol_Text, colours.text);
  // The scroll bar that a long note brings, in the dialog's colours.
  const Colour dim = colours.text_dim & ~IM_COL32_A_MASK;
  ImGui::PushStyleColor(ImGuiCol_ScrollbarBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrab, dim | IM_COL32(0, 0, 0, 140));
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabHovered, dim | IM_COL32(0, 0, 0, 200));
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabActive, colours.gold);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  const ImGuiStyle& style = ImGui::GetStyle();
  const float width = ImGui::GetContentRegionAvail().x;
  const float rows = std::max(3 * ImGui::GetTextLineHeight() + 2 * style.FramePadding.y,
                              ImGui::GetContentRegionAvail().y - below);
  // Room for the scroll bar that a fourth line brings, and for the cursor.
  NoteBoxData data{&note, width - 2 * style.FramePadding.x - style.ScrollbarSize - 2};
  std::string shown = wrap_note(note, [&](std::string_view t) { return fit_in_box(t, data.wrap_width); }).shown;
  ImGui::BeginDisabled(!enabled);
  const ImGuiInputTextFlags flags =
      enabled ? ImGuiInputTextFlags_CallbackEdit : ImGuiInputTextFlags_ReadOnly;
  fw::note_missing_glyphs(note);
  ImGui::InputTextMultiline("##crash_note", &shown, ImVec2(width, rows), flags, on_note_edit, &data);
  if (focus) focus->add_last_item();
  if (note.empty()) {
    const ImVec2 at(ImGui::GetItemRectMin().x + style.FramePadding.x, ImGui::GetItemRectMin().y + style.FramePadding.y);
    ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_TextDisabled), hint.c_str());
  }
  ImGui::EndDisabled();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(7);
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] the frame

void LauncherApp::crash_dialog(const ScreenFrame& f) {
  const CrashWords words = crash_words(config);
  // A broken slot reads as Idle.
  const CrashSendState state = crash_send.copy();
  const CrashDialogPlan plan = plan_crash_dialog(words, crash_report, state, crash_sends, f.r, f.colours);

  nine_slice(f.painter, textures.panel, plan.panel, 20, 40, IM_COL32_WHITE);

  ImGui::SetCursorScreenPos(plan.content.Min);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 4));
  if (ImGui::BeginChild("##crash_content", plan.content.GetSize(), false,
                        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                            ImGuiWindowFlags_NoScrollWithMouse)) {
    for (const CrashText& t : plan.texts) label(t);
    // The state line keeps its room below the note, whether it shows yet or not.
    const CrashText reserved{"", fw::kProportional, 16, 0, 0};
    const float below = (plan.state_line ? label_height(*plan.state_line) : label_height(reserved)) +
                        ImGui::GetStyle().ItemSpacing.y;
    note_box(crash_note, plan.note_hint, plan.note_enabled, f.colours, f.focus, below);
    if (plan.state_line) label(*plan.state_line);
  }
  ImGui::EndChild();
  ImGui::PopStyleVar(2);

  bool close = false, send = false;
  for (const CrashButton& b : plan.buttons) {
    const bool clicked = big_button(textures, b.rect, b.label, b.enabled);
    f.stop();
    if (!clicked) continue;
    (b.action == CrashButton::Action::Close ? close : send) = true;
  }

  if (close) close_window = true;
  if (send && crash_report) {
    ++crash_sends;
    // The upload gets copies of everything; without its thread the slot says why.
    start_crash_send(config, *crash_report, crash_note, crash_send);
  }
}

}  // namespace q472
