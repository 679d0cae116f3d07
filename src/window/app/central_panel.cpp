/*
 * Draws one frame of the launcher window in layers. `central_panel` pulls the background loop's
 * next frame when it is due, then paints the background picture to cover the panel, darkens a left
 * band and a bottom band, and places the logo on every screen but the library. It then runs the
 * current screen and covers the whole panel with the start fade. When the configuration asks for a
 * borderless window, it also draws the window buttons in a window of their own above the panel.
 * Whether a popup or text field held the keys is recorded after the screen runs and decides the
 * next frame's Escape.
 */
#include "window/app/central_panel.h"

#include <algorithm>
#include <cmath>

namespace q472 {

// [SECTION] geometry rules
std::pair<ImVec2, ImVec2> cover_uv(float tw, float th, float w, float h) {
  // The larger of the two scale ratios makes the picture cover both sides, and fx and fy are the
  // fractions of the texture that stay visible. For example, a 1920x1080 picture on a 960x720 area
  // gives s = 0.667, fx = 0.75 and fy = 1, so u runs from 0.125 to 0.875 and v covers the full
  // height.
  const float s = std::max(w / tw, h / th);
  const float fx = w / (tw * s);
  const float fy = h / (th * s);
  return {ImVec2(0.5f - fx / 2, 0.5f - fy / 2), ImVec2(0.5f + fx / 2, 0.5f + fy / 2)};
}

float logo_side(float texels, float p) {
  // Tries 2, 1, 0.5 and 0.25 times the logo's size in points and takes the first that fits in 256.
  // For example, 512 texels at 1 pixel per point give 1024, then 512, then 256, so the result is
  // 256. Above 1024 points at a quarter, the result is 128.
  for (float k : {2.0f, 1.0f, 0.5f, 0.25f}) {
    const float side = k * texels / p;
    if (side <= 256.0f) return side;
  }
  return 128.0f;
}

int fade_alpha(double now, double start_time) {
  // Falls linearly from 1 at start_time to 0 at 0.7 s, and is clamped to 1 before the start. For
  // example, at 0.35 s a = 0.5, which gives 127 after truncation.
  const double a = std::clamp(1.0 - (now - start_time) / 0.7, 0.0, 1.0);
  if (a <= 0) return 0;
  return static_cast<int>(std::min(255.0, a * 255.0));
}

ImRect minimise_button_rect(const ImRect& r, float d) {
  // Both buttons are 44x44 points with an 8-point gap between them, the close button ending 20
  // points from the right edge.
  return ImRect(ImVec2(r.Max.x - 116, r.Min.y + d), ImVec2(r.Max.x - 72, r.Min.y + d + 44));
}
ImRect close_button_rect(const ImRect& r, float d) {
  return ImRect(ImVec2(r.Max.x - 64, r.Min.y + d), ImVec2(r.Max.x - 20, r.Min.y + d + 44));
}

namespace {
struct FrameFade {
  int alpha = 0;
  Colour colour = 0;
};

bool contains_inclusive(const ImRect& r, ImVec2 p) {
  // Unlike ImRect::Contains, this test includes the right and bottom edges.
  return p.x >= r.Min.x && p.x <= r.Max.x && p.y >= r.Min.y && p.y <= r.Max.y;
}

// [SECTION] frame steps
void pull_loop_frame(BackgroundLoop& loop, fw::Context& ctx, double now) {
  // A loop without frames does nothing. A receive that finds no frame leaves the clock alone, so
  // the next paint tries again.
  if (!loop.frames || now < loop.next_frame_time) return;
  auto frame = loop.frames->try_receive();
  if (!frame) return;
  // The clock advances from its own last value: a slow window takes one frame per
  // paint until it catches up, never more.
  loop.next_frame_time = (loop.next_frame_time == 0 ? now : loop.next_frame_time) + 1.0 / loop.fps;
  // The decoder made the frame opaque, in the window's own byte order.
  const fw::TextureOptions options{fw::Filter::Linear, true, fw::PixelOrder::Bgra};
  // The first frame creates the "loop" texture. Later frames replace its pixels and keep the same
  // handle.
  if (loop.texture)
    ctx.replace_texture(loop.texture, *frame, options);
  else
    loop.texture = ctx.load_texture("loop", *frame, options);
}

void paint_background(const LauncherApp& app, ImDrawList* painter, const ImRect& r) {
  // Once the loop has a texture, it replaces the key picture. A texture with no size is skipped,
  // which also keeps cover_uv from dividing by zero.
  const fw::TextureHandle& tex = app.background_loop.texture ? app.background_loop.texture : app.textures.key;
  if (!tex || tex->width <= 0 || tex->height <= 0) return;
  const auto [uv0, uv1] = cover_uv(static_cast<float>(tex->width), static_cast<float>(tex->height), r.GetWidth(),
                                   r.GetHeight());
  fw::add_cover_image(painter, *tex, r.Min, r.Max, uv0, uv1);
}

void paint_shading(ImDrawList* painter, const ImRect& r) {
  // The left band spans 42% of the width at up to alpha 170, and the bottom band is 170 points
  // high at up to alpha 200.
  const float w = r.GetWidth();
  gradient_band(painter, ImRect(r.Min, ImVec2(r.Min.x + 0.42f * w, r.Max.y)), IM_COL32(0, 0, 0, 170),
                IM_COL32(0, 0, 0, 0), true);
  gradient_band(painter, ImRect(ImVec2(r.Min.x, r.Max.y - 170), r.Max), IM_COL32(0, 0, 0, 0),
                IM_COL32(0, 0, 0, 200), false);
}

void paint_logo(const LauncherApp& app, ImDrawList* painter, const ImRect& r, float ppp) {
  const fw::TextureHandle& logo = app.textures.logo;
  if (!logo) return;
  const float side = logo_side(static_cast<float>(logo->width), ppp);
  // The logo is drawn at 30, 14 from the panel's corner, square, with the whole texture.
  const ImVec2 at(r.Min.x + 30, r.Min.y + 14);
  painter->AddImage(logo->id, at, ImVec2(at.x + side, at.y + side), ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE);
}

void call_screen(LauncherApp& app, const ScreenFrame& f, const CheckResult& check, const Progress& progress) {
  switch (app.screen) {
    case Screen::Setup: app.setup_screen(f); break;
    case Screen::Main: app.main_screen(f, check, progress); break;
    case Screen::Uninstall: app.uninstall_screen(f); break;
    case Screen::Crash: app.crash_dialog(f); break;
    case Screen::Library: app.library_screen(f); break;
  }
}

bool escape_for_screen(const LauncherApp& app) {
  const ImGuiIO& io = ImGui::GetIO();
  // Escape reaches the screen only when the last frame left no popup or text field to take it and
  // no modifier is held. The press is not repeated while the key is held.
  return !app.escape_is_widgets && !io.KeyCtrl && !io.KeyAlt && !io.KeyShift &&
         ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
}

// A window button: an item that senses clicks; true when clicked. `hovered` tells
// which face to draw.
bool chrome_button(const char* id_text, const ImRect& rect, bool* hovered) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImGuiID id = window->GetID(id_text);
  *hovered = false;
  if (!ImGui::ItemAdd(rect, id)) return false;
  bool held = false;
  return ImGui::ButtonBehavior(rect, id, hovered, &held);
}

// The drag band: a press near the top that no button, other widget or window above the
// panel takes. Runs in the panel's window, after the screen.
void drag_band(fw::Context& ctx, const ImRect& r, const ImRect& min_rect, const ImRect& close_rect) {
  const ImGuiIO& io = ImGui::GetIO();
  // A drag starts only on the frame of the press, in the top 96 points of the panel, outside both
  // buttons.
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && ImGui::IsMousePosValid(&io.MousePos)) {
    const ImVec2 p = io.MousePos;
    if (!contains_inclusive(min_rect, p) && !contains_inclusive(close_rect, p) && contains_inclusive(r, p) &&
        p.y < r.Min.y + 96 && !ImGui::IsAnyItemHovered() && ImGui::IsWindowHovered())
      ctx.send_viewport_command(fw::ViewportCommand::StartDrag);
  }
}

// The window's own buttons live in a window of their own above the panel and every
// popup or dialog of the screens, so that they answer whatever a screen has open.
void chrome(LauncherApp& app, fw::Context& ctx, const ImRect& r, const FrameFade& fade) {
  // The library screen sets the buttons 26 points down instead of 18.
  const float d = app.screen == Screen::Library ? 26.0f : 18.0f;
  const ImRect min_rect = minimise_button_rect(r, d);
  const ImRect close_rect = close_button_rect(r, d);
  drag_band(ctx, r, min_rect, close_rect);

  ImRect area = min_rect;
  area.Add(close_rect);
  area.Expand(6.0f);  // room for the focus mark
  ImGui::SetNextWindowPos(area.Min);
  ImGui::SetNextWindowSize(area.GetSize());
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  // The chrome window takes no focus when it appears. Bringing it to the front on every frame
  // keeps it above popups a screen opened later.
  ImGui::Begin("##window_chrome", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoFocusOnAppearing);
  ImGui::PopStyleVar(2);
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  ImDrawList* painter = ImGui::GetWindowDrawList();
  // Each button enters the keyboard order in the chrome zone, right after its item is added.
  app.focus_order.set_zone(FocusOrder::Zone::Chrome);
  bool min_hovered = false, close_hovered = false;
  if (chrome_button("##window_minimise", min_rect, &min_hovered))
    ctx.send_viewport_command(fw::ViewportCommand::Minimise);
  app.focus_order.add_last_item();
  if (chrome_button("##window_close", close_rect, &close_hovered))
    ctx.send_viewport_command(fw::ViewportCommand::Close);
  app.focus_order.add_last_item();

  const auto& t = app.textures;
  const fw::TextureHandle& min_tex = min_hovered ? t.win_min_h : t.win_min;
  const fw::TextureHandle& close_tex = close_hovered ? t.win_close_h : t.win_close;
  if (min_tex) painter->AddImage(min_tex->id, min_rect.Min, min_rect.Max, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE);
  if (close_tex)
    painter->AddImage(close_tex->id, close_rect.Min, close_rect.Max, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE);
  // The start's fade covers the buttons too.
  if (fade.alpha > 0) painter->AddRectFilled(area.Min, area.Max, fade.colour);
  ImGui::End();
}

bool borderless(const LauncherConfig& config) { return config_flag(config, {"borderless"}); }
}  // namespace

void central_panel(LauncherApp& app, UiRegion& ui, fw::Context& ctx, double now, const CheckResult& check,
                   const Progress& progress, const ThemeColours& colours) {
  const ImRect r = ui.rect;
  ImDrawList* painter = ui.painter;
  app.focus_order.begin_frame(r);
  pull_loop_frame(app.background_loop, ctx, now);
  paint_background(app, painter, r);
  paint_shading(painter, r);
  if (app.screen != Screen::Library) paint_logo(app, painter, r, ctx.pixels_per_point());
  ScreenFrame frame{ui, r, painter, colours, now, &ctx, &app.focus_order};
  frame.escape = escape_for_screen(app);
  call_screen(app, frame, check, progress);
  const ImGuiContext& g = *GImGui;
  // Read by the next frame's escape_for_screen. It is set by an open popup of any id or level, or
  // by an active item that is a text field.
  app.escape_is_widgets = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel) ||
                          (g.ActiveId != 0 && ImGui::GetInputTextState(g.ActiveId) != nullptr);
  FrameFade fade;
  fade.alpha = fade_alpha(now, app.start_time);
  // Keeps bg_deep's colour and replaces its alpha with the fade's.
  fade.colour = (colours.bg_deep & ~IM_COL32_A_MASK) | (static_cast<ImU32>(std::max(fade.alpha, 0)) << IM_COL32_A_SHIFT);
  // Drawn after the screen so that it covers it. The chrome window lies above the panel, so it
  // paints its own copy of the fade.
  if (fade.alpha > 0) painter->AddRectFilled(r.Min, r.Max, fade.colour);
  if (borderless(app.config)) chrome(app, ctx, r, fade);
  // A Tab moved the keyboard: the next frame shows where it went.
  if (app.focus_order.step()) ctx.request_repaint_after(0.0);
}

}  // namespace q472
