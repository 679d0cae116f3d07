#pragma once
// The drawing kit: palette colours, nine-slice frames, shadowed texts, gradient bands,
// the big button and wrapped text. Stateless; everything runs on the window thread
// inside a frame and draws onto the painter it is given.
#include <string>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "config/config.h"
#include "window/framework.h"

struct Textures;

using Colour = ImU32;

// The five colours of a frame, in the order the screens receive them.
struct ThemeColours {
  Colour gold;
  Colour text;
  Colour text_dim;
  Colour red;
  Colour bg_deep;
};

inline constexpr Colour kRed = IM_COL32(214, 96, 70, 255);

// The region a screen draws into: its rect and painter (the current ImGui window's).
struct UiRegion {
  ImRect rect;
  ImDrawList* painter = nullptr;
};

// Horizontal 0 left, 1 centre, 2 right; vertical 0 top, 1 centre, 2 bottom.
struct Align {
  int h = 0;
  int v = 0;
};

// A text laid out in one font, ready to be placed.
struct TextBlock {
  std::string text;
  ImFont* font = nullptr;
  float size = 0;
  Colour colour = 0;
  float wrap_width = 0;  // 0: one line
  ImVec2 extent;         // the laid-out size in points
  void draw(ImDrawList* painter, ImVec2 top_left) const;
};

Colour palette_colour(const Json& pixel_art, std::string_view name);
ThemeColours theme_colours(const Json& pixel_art);

// Every "fi" becomes "f", U+200C, "i"; then every "fl" becomes "f", U+200C, "l".
std::string break_ligatures(std::string_view text);

void nine_slice(ImDrawList* painter, const fw::TextureHandle& texture, ImRect rect, float corner_texels,
                float corner_points, Colour tint);

// One line with a drop shadow; returns the rect of the text (not of its shadow).
ImRect draw_text(ImDrawList* painter, ImVec2 anchor, Align align, std::string_view text, float size,
                 Colour colour);

void gradient_band(ImDrawList* painter, ImRect rect, Colour colour1, Colour colour2, bool horizontal);

// The large pixel-art button inside the current ImGui window; true on the frame it is
// clicked. One window must not hold two big buttons with the same label.
bool big_button(const Textures& textures, ImRect rect, std::string_view label, bool enabled);

// Lays a text out (after the ligature break unless told otherwise) in a family at a
// size, unwrapped when wrap_width is 0.
TextBlock layout_text(std::string_view text, const std::string& family, float size, Colour colour,
                      float wrap_width, bool ligature_break = true);
// The kit's wrapped layout: the ligature break, then wrapped at 336 points.
TextBlock layout_wrapped(std::string_view text, const std::string& family, float size, Colour colour);

// A text with its own look, the content of one widget.
struct StyledText {
  std::string text;
  float size = 16;
  Colour colour = IM_COL32_WHITE;
  std::string family = "proportional";
};
// Lays a styled text out as one section with no width limit. It adds nothing of its
// own: no ligature break, no wrapping; the caller places or measures the result.
TextBlock single_section_job(const StyledText& styled);

// A value that moves linearly toward 1 while `on` holds and toward 0 otherwise, taking
// `seconds` for the whole way. Kept per id in the current window's storage.
float animate_bool(ImGuiID id, bool on, float seconds);

// Gives the framework's widgets (fields, combo boxes, buttons, popup rows, scroll bars)
// the screens' dark frames with a gold edge instead of the framework's default blue,
// until it goes. Window thread, inside a frame.
class WidgetStyle {
 public:
  explicit WidgetStyle(const ThemeColours& colours);
  ~WidgetStyle();
  WidgetStyle(const WidgetStyle&) = delete;
  WidgetStyle& operator=(const WidgetStyle&) = delete;
};
