// The setup screen: a folder, INSTALL, then the installed copy takes over. Also the
// panel helpers both install screens share and the rules of the folder picker.
//
// [SECTION] rules
// [SECTION] panel and folder row
// [SECTION] the screen
#include "window/screens/setup_screen.h"

#include <fmt/format.h>
#include <imgui_stdlib.h>

#include <cstdio>
#include <vector>

#include "core/text.h"
#include "core/worker.h"
#include "install/install.h"
#include "platform/folder_picker.h"
#include "window/app/app.h"
#include "window/app/status_text.h"
#include "window/framework/fallback_font.h"

namespace q472 {

namespace fs = std::filesystem;

// [SECTION] rules
namespace {

// The path's components without the empty one a trailing separator leaves.
std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& c : p)
    if (!c.empty()) out.push_back(c);
  return out;
}

}  // namespace

std::optional<fs::path> picker_start_folder(std::string_view folder_text) {
  fs::path p = utf8_path(folder_text);
  // A trailing separator names the same folder.
  while (!p.empty() && !p.has_filename() && p.has_relative_path()) p = p.parent_path();
  if (!p.has_relative_path()) return fs::path(".");
  fs::path parent = p.parent_path();
  if (parent.empty()) return std::nullopt;
  return parent;
}

fs::path picked_install_folder(const fs::path& picked, const std::string& install_name) {
  const fs::path name = utf8_path(install_name);
  const auto tail = components(name);
  const auto all = components(picked);
  bool ends_with_name = tail.size() <= all.size();
  for (std::size_t i = 0; ends_with_name && i < tail.size(); ++i)
    ends_with_name = all[all.size() - tail.size() + i].native() == tail[i].native();
  return ends_with_name ? picked : picked / name;
}

std::string install_failure_text(std::string_view error, std::string_view folder) {
  // The folder could not be made or written: name it, and say what helps.
  constexpr std::string_view kFolder = "the folder: ";
  if (error.starts_with(kFolder))
    return fmt::format("Not installed: the folder {}: {}. Choose another folder.", folder,
                       error.substr(kFolder.size()));
  if (error.starts_with("copying the launcher: "))
    return fmt::format("Not installed: {} (into {}). Choose another folder.", error, folder);
  return fmt::format("Not installed: {}", error);
}

// [SECTION] panel and folder row
UiRegion begin_panel(ImDrawList* painter, const fw::TextureHandle& panel_texture, const ImRect& panel) {
  nine_slice(painter, panel_texture, panel, 20, 40, IM_COL32_WHITE);
  const ImRect content(ImVec2(panel.Min.x + 26, panel.Min.y + 26), ImVec2(panel.Max.x - 26, panel.Max.y - 26));
  ImGui::SetCursorScreenPos(content.Min);
  ImGui::BeginGroup();
  return UiRegion{content, painter};
}

void end_panel() { ImGui::EndGroup(); }

int panel_lines_left(const UiRegion& content, float size) {
  const float line = fit_lines("Ag", size, 100, 1, false).line_height;
  const float room = content.rect.Max.y - ImGui::GetCursorScreenPos().y;
  return line > 0 ? std::max(1, static_cast<int>(room / line)) : 1;
}

void panel_label(const UiRegion& content, std::string_view text, float size, Colour colour, int max_lines) {
  const float width = content.rect.GetWidth();
  const int lines = max_lines > 0 ? max_lines : panel_lines_left(content, size);
  const FittedLines fitted = fit_lines(text, size, width, lines, false);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  float y = at.y;
  for (const std::string& line : fitted.lines) {
    const TextBlock block = layout_text(line, fw::kProportional, size, colour, 0, false);
    block.draw(content.painter, ImVec2(at.x, y));
    y += fitted.line_height;
  }
  const ImRect drawn(at, ImVec2(at.x + width, y));
  if (fitted.cut) {
    ImGui::PushID(static_cast<int>(at.y));
    whole_text_tooltip("##whole_label", drawn, text);
    ImGui::PopID();
  }
  ImGui::SetCursorScreenPos(at);
  ImGui::Dummy(ImVec2(width, y - at.y));
}

bool folder_row(const UiRegion& content, Colour gold, std::string& folder_text, std::string_view label_id,
                bool enabled, FocusOrder* focus) {
  ImGui::PushID(label_id.data(), label_id.data() + label_id.size());
  ImGui::BeginDisabled(!enabled);
  const TextBlock change = single_section_job({"Change…", 16, gold});
  ImGui::PushFont(change.font);
  ImGui::PushStyleColor(ImGuiCol_Text, gold);
  const bool clicked = ImGui::Button(change.text.c_str());
  if (focus) focus->add_last_item();
  ImGui::PopStyleColor();
  ImGui::PopFont();
  ImGui::SameLine();
  ImGui::SetNextItemWidth(std::max(1.0f, content.rect.Max.x - ImGui::GetCursorScreenPos().x));
  // The field edits the text in the order it is typed; at rest it shows right-to-left
  // words in the order they are read, their letters joined, as every other text does.
  const bool editing = ImGui::GetActiveID() == ImGui::GetID("##folder");
  const std::string shown = editing ? folder_text : fw::display_order(folder_text);
  const bool over = shown != folder_text;
  const Colour text_colour = ImGui::GetColorU32(ImGuiCol_Text);
  if (over) ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(0, 0, 0, 0));
  ImGui::InputText("##folder", &folder_text);
  if (over) {
    ImGui::PopStyleColor();
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    const ImVec4 clip(ImGui::GetItemRectMin().x + pad.x, ImGui::GetItemRectMin().y,
                      ImGui::GetItemRectMax().x - pad.x, ImGui::GetItemRectMax().y);
    ImGui::GetWindowDrawList()->AddText(ImGui::GetFont(), ImGui::GetFontSize(),
                                        ImVec2(ImGui::GetItemRectMin().x + pad.x, ImGui::GetItemRectMin().y + pad.y),
                                        text_colour, shown.c_str(), nullptr, 0.0f, &clip);
  }
  fw::note_missing_glyphs(shown);
  // A folder longer than the field shows only its start there: the whole of it shows in
  // a tooltip while the pointer rests on the field (and it is not being edited).
  if (ImGui::IsItemHovered() && !ImGui::IsItemActive() &&
      ImGui::CalcTextSize(folder_text.c_str()).x > ImGui::GetItemRectSize().x - 2 * ImGui::GetStyle().FramePadding.x) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 34.0f);
    ImGui::TextUnformatted(shown.c_str());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
  if (focus) focus->add_last_item();
  ImGui::EndDisabled();
  ImGui::PopID();
  return clicked && enabled;
}

// [SECTION] the screen
std::string setup_folder_label(const LauncherConfig& config) {
  return break_ligatures(
      fmt::format("The game ({}) goes in this folder:", config_text(config, {"size_note"}).value_or("")));
}

void LauncherApp::setup_screen(const ScreenFrame& f) {
  // A picker that has closed since the last frame.
  if (folder_picking) {
    FolderPickOutcome outcome = folder_pick.take();
    if (outcome.done) {
      folder_picking = false;
      if (outcome.folder) folder_text = path_text(picked_install_folder(*outcome.folder, install_name(config)));
    } else if (folder_pick.broken()) {
      folder_picking = false;
    }
  }

  const ImRect& r = f.r;
  const float w = r.GetWidth();
  const ImVec2 at(r.Min.x + 36, r.Min.y + 290);
  const UiRegion content =
      begin_panel(f.painter, textures.panel, ImRect(at, ImVec2(at.x + std::min(0.4f * w, 460.0f), at.y + 180)));
  panel_label(content, "Install Q472", 26, f.colours.gold);
  const std::string label = setup_folder_label(config);
  panel_label(content, label, 16, f.colours.text);
  bool pick = false;
  {
    const WidgetStyle style(f.colours);
    pick = folder_row(content, f.colours.gold, folder_text, label, !folder_picking, f.focus);
  }
  panel_label(content, "A Start menu and a desktop shortcut are made; Settings › Apps can remove it.", 14,
              f.colours.text_dim);
  if (!status.empty()) {
    // The folder gives way first: the reason and what to do always show.
    const std::string shown =
        fit_around_path(status, {status_folder}, 15, content.rect.GetWidth(), panel_lines_left(content, 15), false);
    panel_label(content, shown, 15, f.colours.red);
    if (shown != status)
      whole_text_tooltip("##whole_status", ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()), status);
  }
  end_panel();

  if (pick) start_folder_pick();

  const ImRect install(ImVec2(r.Max.x - 360, r.Max.y - 120), ImVec2(r.Max.x - 40, r.Max.y - 32));
  const bool blank = trim_whitespace(folder_text).empty();
  const bool can_install = !folder_picking && !blank;
  // A button that does not answer says why, beside it.
  if (blank)
    draw_fitted_text(f.painter, ImVec2(install.Min.x - 20, install.GetCenter().y), {2, 1}, kNoFolderHint, 15,
                     f.colours.text, std::max(1.0f, install.Min.x - 20 - (at.x + std::min(0.4f * w, 460.0f) + 20)),
                     2);
  const bool clicked = big_button(textures, install, "INSTALL", can_install);
  f.stop();
  if (clicked) install_here();
}

void LauncherApp::start_folder_pick() {
  folder_picking = true;
  auto slot = folder_pick;
  auto start = picker_start_folder(folder_text);
  start_worker(
      [this](const std::string& why) {
        std::fprintf(stderr, "%s\n", fmt::format("The folder picker could not open ({}).", why).c_str());
        folder_picking = false;
      },
      [slot, start]() mutable {
        std::optional<fs::path> picked;
        try {
          picked = pick_folder(kFolderPickerTitle, start);
        } catch (...) {
          // Counts as cancelled.
        }
        slot.replace(FolderPickOutcome{true, std::move(picked)});
      });
}

void LauncherApp::install_here() {
  const std::string target = trim_whitespace(folder_text);
  auto installed = install_launcher(utf8_path(target), install_name(config));
  if (!installed) {
    status = install_failure_text(installed.error(), target);
    status_folder = target;
    return;
  }
  // The program's name is resolved before the child changes its working folder.
  std::error_code ec;
  fs::path exe = fs::absolute(*installed, ec);
  if (ec) exe = *installed;
  // The installed copy takes over; a failure to start it changes nothing here.
  (void)start_detached(ProcessSpec{exe, {}, std::nullopt, utf8_path(target), 0});
  close_window = true;
}

}  // namespace q472
