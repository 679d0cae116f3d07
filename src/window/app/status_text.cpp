/*
 * Fits a status text into its room by shortening a path inside it rather than cutting the text,
 * then draws it. fit_around_path returns the whole text when fit_lines reports no cut; otherwise
 * the first path found in the text goes to fit_middle, which rebuilds head + shortened path + tail
 * until the result fits.
 */
#include "window/app/status_text.h"

namespace q472 {

std::string fit_around_path(std::string_view text, const std::vector<std::string>& paths, float size, float width,
                            int max_lines, bool ligature_break) {
  const auto fits = [&](const std::string& t) { return !fit_lines(t, size, width, max_lines, ligature_break).cut; };
  std::string whole(text);
  if (fits(whole)) return whole;
  for (const std::string& path : paths) {
    // An empty path would be found at offset 0 of any text, so it is skipped.
    const std::size_t at = path.empty() ? std::string_view::npos : text.find(path);
    if (at == std::string_view::npos) continue;
    const std::string head(text.substr(0, at)), tail(text.substr(at + path.size()));
    return fit_middle(path, [&](const std::string& shown) { return head + shown + tail; }, fits);
  }
  return whole;
}

ImRect draw_status_text(ImDrawList* painter, ImVec2 anchor, Align align, std::string_view text,
                        const std::vector<std::string>& paths, float size, Colour colour, float width, int max_lines) {
  const std::string shown = fit_around_path(text, paths, size, width, max_lines);
  const ImRect drawn = draw_fitted_text(painter, anchor, align, shown, size, colour, width, max_lines);
  // A cut text already has its tooltip; a shortened path needs one of its own.
  if (shown != text && !fit_lines(shown, size, width, max_lines).cut) {
    // The ID mixes the anchor's place, e.g. (100, 40) gives 320 ^ 100 = 292, so texts at different
    // anchors usually keep their tooltips apart.
    ImGui::PushID(static_cast<int>(anchor.y * 8) ^ static_cast<int>(anchor.x));
    whole_text_tooltip("##whole_status", drawn, text);
    ImGui::PopID();
  }
  return drawn;
}

}  // namespace q472
