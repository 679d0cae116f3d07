// The library's two overlays: the settings popup under the gear and the agreement
// dialog. Drawn last in the frame, over everything else.
//
// [SECTION] agreement lines
// [SECTION] settings popup
// [SECTION] agreement dialog
#include <fmt/format.h>

#include <algorithm>

#include "core/text.h"
#include "products/product_folder.h"
#include "products/work_folders.h"
#include "window/app/app.h"
#include "window/screens/library_popups.h"

namespace q472 {

// [SECTION] agreement lines
AgreementLine agreement_line_of(std::string_view line) {
  if (line.starts_with("- ")) return {true, std::string(line.substr(2))};
  return {false, std::string(line)};
}

namespace {
// Extra space before the next widget, on top of the usual spacing.
void space(float points) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + points); }

constexpr ImGuiWindowFlags kLayerFlags = ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings;
}  // namespace

void agreement_line(bool bullet, std::string_view text, Colour text_colour) {
  if (bullet) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 28);
  library_label(fmt::format("• {}", break_ligatures(text)), 15, text_colour);
}

void agreement_body(const std::vector<AgreementSection>& sections, Colour gold, Colour text) {
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const AgreementSection& section = sections[i];
    ImGui::PushID(static_cast<int>(i));
    if (!section.title.empty()) {
      space(8);
      library_label(section.title, 18, gold);
    }
    for (const auto& line : section.lines) {
      const AgreementLine l = agreement_line_of(line);
      agreement_line(l.bullet, l.text, text);
    }
    ImGui::PopID();
  }
}

namespace {
// [SECTION] settings popup
void settings_popup(LauncherApp& app, LibraryState& s, const ScreenFrame& f, const LibrarySelection& sel) {
  const ImRect& r = f.r;
  const ImRect panel(ImVec2(r.Max.x - 344, r.Min.y + 80), ImVec2(r.Max.x - 20, r.Min.y + 250));
  // The panel's picture lets what lies beneath show through; the popup covers the
  // product panel, whose notes would read through its middle.
  f.painter->AddRectFilled(ImVec2(panel.Min.x + 6, panel.Min.y + 6), ImVec2(panel.Max.x - 6, panel.Max.y - 6),
                           IM_COL32(10, 8, 12, 235), 4.0f);
  nine_slice(f.painter, app.textures.panel, panel, 20, 40, IM_COL32_WHITE);
  LibraryWidgetStyle style(f.colours);
  ImGui::SetCursorScreenPos(ImVec2(panel.Min.x + 24, panel.Min.y + 24));
  bool uninstall = false;
  if (ImGui::BeginChild("##library_settings", ImVec2(panel.GetWidth() - 48, panel.GetHeight() - 48), false,
                        kLayerFlags)) {
    const float width = ImGui::GetContentRegionAvail().x;
    library_label(sel.product ? product_title(*sel.product) : std::string(), 20, f.colours.gold);
    if (sel.product) {
      path_label("In ", path_text(sel.folder), 14, width,
                 [&](const std::string& text) { library_label(text, 14, f.colours.text_dim); });
      LibraryFont font(17);
      ImGui::BeginDisabled(!sel.installed || sel.job_running);
      const std::string word = library_word(app.config, "uninstall");
      uninstall = ImGui::Button(word.c_str());
      f.stop();
      ImGui::EndDisabled();
    }
    library_label(fmt::format("Launcher {}", launcher_version()), 13, f.colours.text_dim);
  }
  ImGui::EndChild();
  if (!uninstall || !sel.product) return;
  // The window thread never waits: while another launcher works on the product, the
  // uninstall says so and leaves it.
  const auto lock = lock_product_now(sel.folder);
  tl::expected<void, std::string> removed = tl::unexpected(lock ? std::string() : lock.error());
  if (lock) removed = uninstall_product(sel.folder);
  s.installed_read.valid = false;
  s.status_message = removed ? std::string() : removed.error();
  s.jobs.erase(sel.product->id);
  s.settings_open = false;
}

// [SECTION] agreement dialog
void agreement_dialog(LauncherApp& app, LibraryState& s, const ScreenFrame& f) {
  const ImRect& r = f.r;
  // A layer of its own over the whole screen: it covers the screen's other areas and
  // takes the pointer from everything beneath it.
  ImGui::SetCursorScreenPos(r.Min);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  const bool layer = ImGui::BeginChild("##agreement_layer", r.GetSize(), false,
                                       kLayerFlags | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleVar();
  if (layer) {
    ImDrawList* painter = ImGui::GetWindowDrawList();
    painter->AddRectFilled(r.Min, r.Max, IM_COL32(0, 0, 0, 160));
    const float w = std::min(r.GetWidth() - 80, 680.0f);
    const float h = r.GetHeight() - 120;
    const ImVec2 c = r.GetCenter();
    const ImRect panel(ImVec2(c.x - w / 2, c.y - h / 2), ImVec2(c.x + w / 2, c.y + h / 2));
    painter->AddRectFilled(ImVec2(panel.Min.x + 6, panel.Min.y + 6), ImVec2(panel.Max.x - 6, panel.Max.y - 6),
                           IM_COL32(10, 8, 12, 235), 4.0f);
    nine_slice(painter, app.textures.panel, panel, 20, 40, IM_COL32_WHITE);
    LibraryWidgetStyle style(f.colours);
    ImGui::SetCursorScreenPos(ImVec2(panel.Min.x + 28, panel.Min.y + 28));
    if (ImGui::BeginChild("##agreement", ImVec2(w - 56, h - 56), false,
                          kLayerFlags | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
      library_label(s.agreement_title, 22, f.colours.gold);
      space(6);
      if (ImGui::BeginChild("##agreement_scroll", ImVec2(0, std::max(h - 130, 1.0f)), false, kLayerFlags))
        agreement_body(s.agreement_sections, f.colours.gold, f.colours.text);
      ImGui::EndChild();
      space(8);
      LibraryFont font(18);
      ImGui::PushStyleColor(ImGuiCol_Text, f.colours.gold);
      const std::string word = library_word(app.config, "close");
      if (ImGui::Button(word.c_str())) s.agreement_open = false;
      f.stop();
      ImGui::PopStyleColor();
    }
    ImGui::EndChild();
  }
  ImGui::EndChild();
}
}  // namespace

void library_popups(LauncherApp& app, LibraryState& s, const ScreenFrame& f, const LibrarySelection& sel) {
  // Escape closes the topmost overlay, as its own close would.
  if (f.escape) {
    if (s.agreement_open)
      s.agreement_open = false;
    else
      s.settings_open = false;
  }
  f.zone(FocusOrder::Zone::Popup);
  if (s.settings_open) settings_popup(app, s, f, sel);
  f.zone(FocusOrder::Zone::Modal);
  if (s.agreement_open) agreement_dialog(app, s, f);
  f.zone(FocusOrder::Zone::Body);
}

}  // namespace q472
