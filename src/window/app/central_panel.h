#pragma once
// One whole frame of the launcher window: background loop frame, background picture,
// shading, logo, the current screen, the window chrome and the fade-in.
// Window thread only.
#include <imgui.h>

#include "window/app/app.h"

namespace q472 {

void central_panel(LauncherApp& app, UiRegion& ui, fw::Context& ctx, double now, const CheckResult& check,
                   const Progress& progress, const ThemeColours& colours);

// The texture coordinates that make a tw x th picture cover a w x h area, centred.
std::pair<ImVec2, ImVec2> cover_uv(float tw, float th, float w, float h);
// The logo's side in points for a logo of `texels` at `pixels_per_point`.
float logo_side(float texels, float pixels_per_point);
// The alpha of the start fade at `now`: 255 at the start, 0 from 0.7 s on.
int fade_alpha(double now, double start_time);
// The window buttons: minimise and close, d points below the top.
ImRect minimise_button_rect(const ImRect& r, float d);
ImRect close_button_rect(const ImRect& r, float d);

}  // namespace q472
