#pragma once
// Status texts that hold a path: a long folder name must never push the reason and what
// to do out of the text's room. Window thread only (the fitting measures with the
// frame's fonts).
#include <string>
#include <string_view>
#include <vector>

#include "window/framework/kit.h"

namespace q472 {

// `text` fitted into `max_lines` lines of `width` at `size`: when it would be cut, the
// first of `paths` that it holds loses letters from its middle first, until the whole
// text fits (or only "…" is left of the path). `ligature_break` as the drawing does.
std::string fit_around_path(std::string_view text, const std::vector<std::string>& paths, float size, float width,
                            int max_lines, bool ligature_break = true);

// draw_fitted_text of a text that may hold one of `paths`, shortened as above first;
// the whole text shows under the pointer whenever anything of it was left out.
ImRect draw_status_text(ImDrawList* painter, ImVec2 anchor, Align align, std::string_view text,
                        const std::vector<std::string>& paths, float size, Colour colour, float width, int max_lines);

}  // namespace q472
