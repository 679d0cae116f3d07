/*
 * Shared helpers for the library screen: the product title, the trimmed access code, and two scope
 * guards. The guards push ImGui state when built and pop it when destroyed, so they must be
 * destroyed in reverse order on the window that was current when they were built. library_label
 * uses the font guard to draw wrapped, coloured text.
 */
#include "window/screens/library_common.h"

#include <fmt/format.h>

#include "core/text.h"
#include "window/framework/fallback_font.h"

namespace q472 {

std::string product_title(const Product& p) {
  return p.version.empty() ? p.name : fmt::format("{} {}", p.name, p.version);
}

std::string trimmed_code(std::string_view code) { return trim_whitespace(code); }

LibraryFont::LibraryFont(float size) {
  ImFont* font = fw::font_for(fw::kProportional, size);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // The old scale is saved before the font check, but the destructor restores it only when a font
  // was pushed.
  previous_scale_ = window->FontWindowScale;
  if (!font) return;
  ImGui::PushFont(font);
  pushed_ = true;
  // For example, a baked size of 20 at Scale 1, asked for 18, gives a window scale of 0.9. A
  // natural size of zero keeps the scale at 1.
  const float natural = font->FontSize * font->Scale;
  // A size between two baked ones draws the larger one scaled down.
  ImGui::SetWindowFontScale(natural > 0 ? size / natural : 1.0f);
}

LibraryFont::~LibraryFont() {
  if (!pushed_) return;
  ImGui::PopFont();
  ImGui::SetWindowFontScale(previous_scale_);
}

LibraryWidgetStyle::LibraryWidgetStyle(const ThemeColours& c) : style_(c) {
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8, 4));
}

LibraryWidgetStyle::~LibraryWidgetStyle() { ImGui::PopStyleVar(); }

void library_label(std::string_view text, float size, Colour colour) {
  fw::note_missing_glyphs(text);
  LibraryFont font(size);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  // A wrap position of 0 wraps at the right edge of the current content area.
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

}  // namespace q472
