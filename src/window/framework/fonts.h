#pragma once
// The built-in fonts, their families, and the baked sizes the screens draw with.
// Window thread only.
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <imgui.h>

namespace q472 {

namespace fw {

// Stands in a family's list for the framework's own default font.
inline constexpr const char* kDefaultFont = "<default>";

struct FontData {
  std::string name;
  std::span<const unsigned char> bytes;
  // A font of the system: its face in a collection, the letters baked from it (empty:
  // the ranges of the built-in fonts), and what keeps its bytes alive.
  int face = 0;
  std::vector<ImWchar> ranges;
  std::shared_ptr<const void> owner;
};

// Fonts by name and the font names of each family, first font first: in a family the
// first font that has a glyph draws it.
struct FontDefinitions {
  std::vector<FontData> fonts;
  std::map<std::string, std::vector<std::string>> families;
};

// The same fonts (by name and bytes) in the same families.
bool same_definitions(const FontDefinitions& a, const FontDefinitions& b);

inline constexpr const char* kProportional = "proportional";
inline constexpr const char* kMonospace = "monospace";

// The sizes (in points) the screens draw text at, each baked into the atlas; other
// sizes draw the nearest larger one scaled down.
const std::vector<float>& baked_font_sizes();
// The sizes baked for one family: the named families draw at fewer sizes.
const std::vector<float>& baked_font_sizes(const std::string& family);

// The baked fonts of one ImGui context: family -> size -> font.
struct FontSet {
  std::map<std::string, std::map<float, ImFont*>> families;
  float pixels_per_point = 1.0f;
  ImFont* default_font = nullptr;  // what plain ImGui widgets draw with
  // One per bake: a layout kept across frames holds a weak one to know its fonts.
  std::shared_ptr<const void> identity;
  // Letters asked for during frames that these fonts do not have (fallback_font.h).
  mutable std::set<char32_t> missing;
};

// The size plain ImGui widgets of the screens are drawn at.
inline constexpr float kDefaultFontSize = 16.0f;

// Adds every family at every baked size to the atlas, each family's fonts merged in
// its order, builds the atlas, and gives U+200C a glyph that draws nothing. The atlas
// keeps its one-byte-a-texel pixels and the glyphs, not what they were baked from. The
// atlas must not be in use by a frame; any thread, one atlas at a time.
FontSet build_fonts(ImFontAtlas& atlas, const FontDefinitions& defs, float pixels_per_point);

// The font set of the current ImGui context (kept in its io.UserData), or null.
const FontSet* current_fonts();
void set_current_fonts(const FontSet* fonts);

// The font of a family for drawing at `size` points: the smallest baked size at least
// that large (else the largest). Falls back to ImGui's current font.
ImFont* font_for(const std::string& family, float size);

// The letters among `wanted` that the built-in font `name` bakes only once a text shows
// them (whether it has them is for the caller to see), and the ranges it bakes with
// `more` of those added.
std::set<char32_t> on_demand_letters(const std::string& name, const std::set<char32_t>& wanted);
std::vector<ImWchar> builtin_ranges_with(const std::string& name, const std::set<char32_t>& more);
// ImGui's glyph ranges (pairs, then 0) for a set of letters of the basic plane.
std::vector<ImWchar> ranges_of(const std::set<char32_t>& letters);

// The built-in fonts in their order: "pixel", "inter", "symbols".
std::vector<FontData> builtin_fonts();

// register_fonts walks the built-in fonts, adds each to the definitions under its name
// and returns the names in order; arrange_families then puts "pixel" first and the
// other names last in both families, and adds the family "inter".
std::vector<std::string> register_fonts(FontDefinitions& defs, const std::vector<FontData>& fonts);
void arrange_families(FontDefinitions& defs, const std::vector<std::string>& names);
// The framework's starting point: both families hold only its default font.
FontDefinitions default_font_definitions();

}  // namespace fw

}  // namespace q472
