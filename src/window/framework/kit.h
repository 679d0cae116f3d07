#pragma once
// The drawing kit: palette colours, nine-slice frames, shadowed texts, gradient bands,
// the big button and wrapped text. Stateless; everything runs on the window thread
// inside a frame and draws onto the painter it is given.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "config/config.h"
#include "window/framework/framework.h"

namespace q472 {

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
// clicked. One window must not hold two big buttons with the same label. A Danger
// button (a choice that cannot be undone) is tinted red so that it never looks like
// the safe one beside it.
enum class ButtonLook { Primary, Danger };
// The gold face multiplied by this reads as a deep red.
inline constexpr Colour kDangerTint = IM_COL32(255, 96, 80, 255);
bool big_button(const Textures& textures, ImRect rect, std::string_view label, bool enabled,
                ButtonLook look = ButtonLook::Primary);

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

// [SECTION] texts that fit their place
// A text wrapped at `width` in the proportional family at `size`, in at most
// `max_lines` lines; when more would follow, the last kept line ends in "…". The
// ligature break is applied first when asked for.
struct FittedLines {
  std::vector<std::string> lines;
  bool cut = false;
  float line_height = 0;
};
FittedLines fit_lines(std::string_view text, float size, float width, int max_lines, bool ligature_break = true);

// A status text in its own area: one line drawn exactly as draw_text does at `anchor`
// with `align`; a text wider than `width` wraps there into at most `max_lines` lines
// that grow away from the anchor (upward for a bottom-aligned text, downward for a
// top-aligned one). A text still too long ends in "…" and shows whole in a tooltip
// while the pointer rests on it. Returns the rect of the drawn lines.
ImRect draw_fitted_text(ImDrawList* painter, ImVec2 anchor, Align align, std::string_view text, float size,
                        Colour colour, float width, int max_lines);

// The whole of a text in a tooltip while the pointer is over `rect` (an item that
// senses hovering only and that the keyboard skips).
void whole_text_tooltip(const char* id, const ImRect& rect, std::string_view text);

// `middle` shortened to `keep` code points: its start and its end with "…" between.
std::string shorten_middle(std::string_view middle, std::size_t keep);
// The longest shortening of `middle` (from its middle) whose composed text `fits`; the
// whole of it when that fits. For a label around a path: the label's own words stay.
std::string fit_middle(std::string_view middle, const std::function<std::string(const std::string&)>& compose,
                       const std::function<bool(const std::string&)>& fits);

// `words` followed by a folder's path on one line of `width` at `size`, drawn by `draw`
// (which adds it as the last item): a path too long loses letters from its middle, the
// words stay, and the whole path shows in a tooltip while the pointer rests on it.
void path_label(std::string_view words, std::string_view path, float size, float width,
                const std::function<void(const std::string&)>& draw);

// [SECTION] keyboard focus
// The mark around the control the keyboard is on.
inline constexpr Colour kFocusMark = IM_COL32(255, 221, 140, 255);
inline constexpr Colour kFocusMarkEdge = IM_COL32(0, 0, 0, 255);
// Whether the keyboard's focus is on this item and shown (once the keyboard moved; a
// pointer movement hides it, and then Enter and Space act on nothing).
bool focus_shown(ImGuiID id);
// FocusOrder draws it around the focused control as the control joins the order.
void draw_focus_mark(ImDrawList* painter, const ImRect& rect);

// Tab and Shift+Tab through every control of a screen in reading order: the header's
// controls (the top 96 points) left to right, then an open popup's, then the rest in
// the order the screen adds them; while a modal dialog is open only its controls and
// the window's own buttons. Enter acts on a focused button as Space does. The
// framework's own tabbing, which reaches text fields only, is turned off.
class FocusOrder {
 public:
  enum class Zone { Body, Popup, Modal, Chrome };
  // At the start of a frame, before any control: the screen's rect.
  void begin_frame(const ImRect& screen);
  // The item just added joins the order (disabled and keyboard-less items do not).
  void add_last_item();
  // The zone of the controls added from here on.
  void set_zone(Zone zone) { zone_ = zone; }
  // After the last control: a Tab of this frame moves the focus; a focused control that
  // left the order (disabled by what it started) hands the focus on. True when it moved.
  bool step();

 private:
  struct Stop {
    ImGuiID id = 0;
    ImGuiWindow* window = nullptr;
    ImRect rect;
    Zone zone = Zone::Body;
    bool inputable = false;
    bool header = false;
  };
  std::vector<Stop> ordered() const;
  bool follow_focus(const std::vector<Stop>& order);
  std::vector<Stop> stops_;
  std::vector<Stop> last_order_;  // last frame's order: where a vanished control stood
  // Where the focus was handed on from, and to which control: while it rests there, a
  // live control back at that place (PLAY where INSTALL was) takes it back.
  struct Handoff {
    ImGuiID to = 0;
    ImRect place;
  };
  std::optional<Handoff> handoff_;
  std::vector<ImGuiID> buttons_;  // last frame's controls that Enter presses
  ImRect screen_;
  Zone zone_ = Zone::Body;
};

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

}  // namespace q472
