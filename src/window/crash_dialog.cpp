// The crash dialog: tells the player that the game ended badly, shows the first line of
// the error, takes a note and sends the report on an upload thread of its own.
//
// [SECTION] words and the error line
// [SECTION] the plan of a frame
// [SECTION] drawing
// [SECTION] the frame
#include "window/crash_dialog.h"

#include <fmt/format.h>

#include <imgui_stdlib.h>

#include <system_error>
#include <thread>

#include "window/app.h"
#include "window/fonts.h"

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

std::string crash_error_line(const CrashReport& report) {
  std::string_view line = report.panic;
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return fmt::format("{} (exit {})", report.kind, report.exit_code);
  return first_code_points(line, kErrorLineCodePoints);
}

// ---------------------------------------------------------------------------
// [SECTION] the plan of a frame

namespace {

// The contact line has a family of its own when the fonts hold it.
std::string contact_family() {
  const fw::FontSet* fonts = fw::current_fonts();
  if (fonts && fonts->families.count("inter")) return "inter";
  return fw::kProportional;
}

}  // namespace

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
  // text must not change under the reader's eyes.
  plan.texts.push_back({words.contact, contact_family(), 14, colours.text, 0});
  if (report) plan.texts.push_back({crash_error_line(*report), prop, 13, colours.text_dim, 0});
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

// The note box: three rows, the whole width, the hint while it is empty. Bound to the
// note itself, with no length limit.
void note_box(std::string& note, const std::string& hint, bool enabled, const ThemeColours& colours) {
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(10, 8, 12, 200));
  ImGui::PushStyleColor(ImGuiCol_Border, (colours.text_dim & ~IM_COL32_A_MASK) | IM_COL32(0, 0, 0, 160));
  ImGui::PushStyleColor(ImGuiCol_Text, colours.text);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  const float rows = 3 * ImGui::GetTextLineHeight() + 2 * ImGui::GetStyle().FramePadding.y;
  ImGui::BeginDisabled(!enabled);
  const ImGuiInputTextFlags flags = enabled ? 0 : ImGuiInputTextFlags_ReadOnly;
  ImGui::InputTextMultiline("##crash_note", &note, ImVec2(ImGui::GetContentRegionAvail().x, rows), flags);
  if (note.empty()) {
    const ImVec2 at(ImGui::GetItemRectMin().x + ImGui::GetStyle().FramePadding.x,
                    ImGui::GetItemRectMin().y + ImGui::GetStyle().FramePadding.y);
    ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_TextDisabled), hint.c_str());
  }
  ImGui::EndDisabled();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(3);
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
    note_box(crash_note, plan.note_hint, plan.note_enabled, f.colours);
    if (plan.state_line) label(*plan.state_line);
  }
  ImGui::EndChild();
  ImGui::PopStyleVar(2);

  bool close = false, send = false;
  for (const CrashButton& b : plan.buttons) {
    if (!big_button(textures, b.rect, b.label, b.enabled)) continue;
    (b.action == CrashButton::Action::Close ? close : send) = true;
  }

  if (close) close_requested = true;
  if (send && crash_report) {
    CrashReport report = *crash_report;
    ++crash_sends;
    LauncherConfig config_copy = config;
    std::string note = crash_note;
    crash_send.replace(CrashSendState{CrashSendState::Stage::Sending, 0, {}});
    try {
      std::thread(crash_send_thread, std::move(config_copy), std::move(report), std::move(note), crash_send)
          .detach();
    } catch (const std::system_error& e) {
      // Without its thread the upload would show as running for ever.
      crash_send.replace(CrashSendState{CrashSendState::Stage::Failed, 0,
                                        fmt::format("the upload could not start ({})", e.what())});
    }
  }
}
