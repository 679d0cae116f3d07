#include "window/framework/fonts.h"

#include <algorithm>
#include <optional>

// The library the launcher links (libstb) holds the implementation.
#include <stb_truetype.h>

#include "core/embedded.h"

namespace q472 {

namespace fw {
namespace {

// Glyph ranges baked per font. The pixel font and the framework's font cover Latin
// text; Inter adds what they lack; the symbol font the arrows, shapes and signs. None
// reaches U+FFFD: ImGui gives every font a lookup table up to its highest letter, and
// that one letter cost 384 KiB in each of the thirteen baked fonts. A broken sequence's
// mark is baked from a font of the system once a text shows one, as other letters are.
const ImWchar kLatinRanges[] = {0x0020, 0x024F, 0x2000, 0x206F, 0x20A0, 0x20CF, 0x2100, 0x214F, 0};
const ImWchar kInterRanges[] = {0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x04FF, 0x2000, 0x206F,
                                0x20A0, 0x20CF, 0x2100, 0x214F, 0x2190, 0x21FF, 0};
// The screens' own texts use only the arrows. The symbol font's other blocks hold some
// nine hundred letters, a third of the atlas at a dozen sizes, that a text seldom
// shows: they are baked once a text shows one (see on_demand_letters).
const ImWchar kSymbolRanges[] = {0x2190, 0x21FF, 0};
const ImWchar kSymbolOnDemand[] = {0x2300, 0x23FF, 0x2460, 0x24FF, 0x25A0, 0x25FF,
                                   0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};

const ImWchar* ranges_for(const std::string& name) {
  if (name == "symbols") return kSymbolRanges;
  if (name == "inter") return kInterRanges;
  return kLatinRanges;
}

bool in_ranges(const ImWchar* ranges, char32_t c) {
  for (; ranges[0]; ranges += 2)
    if (c >= ranges[0] && c <= ranges[1]) return true;
  return false;
}

constexpr ImWchar kZeroWidthNonJoiner = 0x200C;

// A ligature break must not show: the joiner gets a glyph with no ink and no advance.
// A letter the fonts lack (a system font for it is on its way) is a blank for the
// frames before it comes, never the framework's "?", which would read as a wrong letter.
void silence_joiner(ImFont* font) {
  if (auto* g = const_cast<ImFontGlyph*>(font->FindGlyphNoFallback(kZeroWidthNonJoiner))) {
    g->AdvanceX = 0;
    g->Visible = 0;
  } else {
    font->AddGlyph(nullptr, kZeroWidthNonJoiner, 0, 0, 0, 0, 0, 0, 0, 0, 0.0f);
  }
  if (font->FindGlyphNoFallback(' ')) font->FallbackChar = ' ';
  font->BuildLookupTable();
}

// How tall a capital letter is at one pixel of the size the framework bakes at (it maps
// a size to the font's ascent minus descent); 0 when the font has no "H".
float cap_height_at_unit_size(std::span<const unsigned char> bytes, int face) {
  if (bytes.empty()) return 0;
  const int offset = stbtt_GetFontOffsetForIndex(bytes.data(), face);
  stbtt_fontinfo info;
  if (offset < 0 || !stbtt_InitFont(&info, bytes.data(), offset)) return 0;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  if (!stbtt_GetCodepointBox(&info, 'H', &x0, &y0, &x1, &y1) || y1 <= 0) return 0;
  int ascent = 0, descent = 0, gap = 0;
  stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
  if (ascent - descent <= 0) return 0;
  return static_cast<float>(y1) / static_cast<float>(ascent - descent);
}

// The size factor that gives a merged font's letters the first font's letter height: a
// fallback baked at the family's size comes out taller than the pixel font and reads
// as another kind of text within one line.
float letter_height_factor(const FontData& first, const FontData& merged) {
  const float a = cap_height_at_unit_size(first.bytes, first.face);
  const float b = cap_height_at_unit_size(merged.bytes, merged.face);
  if (a <= 0 || b <= 0) return 1.0f;
  return std::clamp(a / b, 0.5f, 1.5f);
}

// ImGui 1.86 copies the bytes of every font it does not own, once per size: a dozen
// copies of each built-in font. The built-in bytes outlive every atlas, so the atlas is
// told it owns them, and once the glyphs are baked (or on the way out of a failed
// build) they are taken back before it could free them.
class LentFontBytes {
 public:
  LentFontBytes(ImFontAtlas& atlas, const FontDefinitions& defs) : atlas_(atlas), defs_(defs) {}
  LentFontBytes(const LentFontBytes&) = delete;
  LentFontBytes& operator=(const LentFontBytes&) = delete;
  ~LentFontBytes() {
    for (ImFontConfig& cfg : atlas_.ConfigData)
      if (lent(cfg.FontData)) cfg.FontData = nullptr;
  }

 private:
  bool lent(const void* data) const {
    return std::any_of(defs_.fonts.begin(), defs_.fonts.end(),
                       [&](const FontData& f) { return !f.bytes.empty() && data == f.bytes.data(); });
  }
  ImFontAtlas& atlas_;
  const FontDefinitions& defs_;
};

}  // namespace

std::set<char32_t> on_demand_letters(const std::string& name, const std::set<char32_t>& wanted) {
  std::set<char32_t> out;
  if (name != "symbols") return out;
  for (char32_t c : wanted)
    if (in_ranges(kSymbolOnDemand, c)) out.insert(c);
  return out;
}

std::vector<ImWchar> ranges_of(const std::set<char32_t>& letters) {
  std::vector<ImWchar> ranges;
  for (char32_t c : letters) {
    const auto w = static_cast<ImWchar>(c);
    if (!ranges.empty() && ranges.back() + 1 == w) {
      ranges.back() = w;
    } else {
      ranges.push_back(w);
      ranges.push_back(w);
    }
  }
  ranges.push_back(0);
  return ranges;
}

std::vector<ImWchar> builtin_ranges_with(const std::string& name, const std::set<char32_t>& more) {
  std::set<char32_t> letters(more);
  for (const ImWchar* r = ranges_for(name); r[0]; r += 2)
    for (char32_t c = r[0]; c <= r[1]; ++c) letters.insert(c);
  return ranges_of(letters);
}

const std::vector<float>& baked_font_sizes() {
  static const std::vector<float> sizes = {13, 14, 15, 16, 17, 18, 20, 21, 22, 24, 26, 34};
  return sizes;
}

const std::vector<float>& baked_font_sizes(const std::string& family) {
  // The named Inter family draws one line: the crash dialog's contact line.
  static const std::vector<float> inter = {14};
  return family == "inter" ? inter : baked_font_sizes();
}

FontSet build_fonts(ImFontAtlas& atlas, const FontDefinitions& defs, float pixels_per_point) {
  FontSet set;
  set.identity = std::make_shared<char>();
  set.pixels_per_point = pixels_per_point > 0 ? pixels_per_point : 1.0f;
  atlas.Clear();
  std::optional<LentFontBytes> lent(std::in_place, atlas, defs);
  atlas.TexDesiredWidth = 4096;
  // As tall as the glyphs need: a power-of-two height could leave half of it empty,
  // in memory and on the GPU.
  atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
  for (const auto& [family, names] : defs.families) {
    // A family with the same fonts as one already baked shares its fonts.
    auto twin = std::find_if(defs.families.begin(), defs.families.end(), [&](const auto& other) {
      return other.second == names && set.families.count(other.first);
    });
    if (twin != defs.families.end()) {
      set.families[family] = set.families[twin->first];
      continue;
    }
    const FontData* first_data = nullptr;
    if (!names.empty()) {
      auto it = std::find_if(defs.fonts.begin(), defs.fonts.end(), [&](const FontData& f) { return f.name == names[0]; });
      if (it != defs.fonts.end()) first_data = &*it;
    }
    std::map<std::string, float> factors;
    for (const std::string& name : names) {
      auto it = std::find_if(defs.fonts.begin(), defs.fonts.end(), [&](const FontData& f) { return f.name == name; });
      factors[name] = first_data && it != defs.fonts.end() && name != names[0] ? letter_height_factor(*first_data, *it)
                                                                                : 1.0f;
    }
    for (float size : baked_font_sizes(family)) {
      ImFont* first = nullptr;
      for (const std::string& name : names) {
        // The framework's own settings for its own font: no oversampling, snapped.
        ImFontConfig cfg;
        cfg.OversampleH = 1;
        cfg.OversampleV = 1;
        cfg.PixelSnapH = true;
        cfg.MergeMode = first != nullptr;
        cfg.SizePixels = size * set.pixels_per_point;
        ImFont* font = nullptr;
        if (name == kDefaultFont) {
          font = atlas.AddFontDefault(&cfg);
        } else {
          auto it = std::find_if(defs.fonts.begin(), defs.fonts.end(),
                                 [&](const FontData& f) { return f.name == name; });
          if (it == defs.fonts.end() || it->bytes.empty()) continue;
          cfg.FontDataOwnedByAtlas = true;  // lent, see LentFontBytes
          cfg.FontNo = it->face;
          if (first) cfg.SizePixels *= factors[name];
          font = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(it->bytes.data()),
                                            static_cast<int>(it->bytes.size()), cfg.SizePixels, &cfg,
                                            it->ranges.empty() ? ranges_for(name) : it->ranges.data());
        }
        if (!first) first = font;
      }
      if (first) set.families[family][size] = first;
    }
  }
  if (atlas.Fonts.empty()) atlas.AddFontDefault();
  atlas.Build();
  for (ImFont* font : atlas.Fonts) {
    font->Scale = 1.0f / set.pixels_per_point;
    silence_joiner(font);
  }
  // What the glyphs were baked from is not needed any more: only the texture's pixels
  // and each font's glyphs stay.
  lent.reset();
  atlas.ClearInputData();
  if (auto fam = set.families.find(kProportional); fam != set.families.end()) {
    auto it = fam->second.lower_bound(kDefaultFontSize);
    if (it != fam->second.end()) set.default_font = it->second;
  }
  return set;
}

bool same_definitions(const FontDefinitions& a, const FontDefinitions& b) {
  auto same_font = [](const FontData& x, const FontData& y) {
    return x.name == y.name && x.bytes.data() == y.bytes.data() && x.bytes.size() == y.bytes.size() &&
           x.face == y.face && x.ranges == y.ranges;
  };
  return a.families == b.families &&
         std::equal(a.fonts.begin(), a.fonts.end(), b.fonts.begin(), b.fonts.end(), same_font);
}

const FontSet* current_fonts() {
  if (!ImGui::GetCurrentContext()) return nullptr;
  return static_cast<const FontSet*>(ImGui::GetIO().UserData);
}

void set_current_fonts(const FontSet* fonts) { ImGui::GetIO().UserData = const_cast<FontSet*>(fonts); }

ImFont* font_for(const std::string& family, float size) {
  const FontSet* set = current_fonts();
  if (set) {
    auto fam = set->families.find(family);
    if (fam == set->families.end()) fam = set->families.find(kProportional);
    if (fam != set->families.end() && !fam->second.empty()) {
      auto it = fam->second.lower_bound(size);
      if (it == fam->second.end()) --it;
      return it->second;
    }
  }
  return ImGui::GetFont();
}

std::vector<FontData> builtin_fonts() {
  std::vector<FontData> out;
  const std::pair<const char*, const char*> files[] = {
      {"pixel", "assets/fonts/pixel-DotGothic16-subset.ttf"},
      {"inter", "assets/fonts/inter-Inter-Regular.otf"},
      {"symbols", "assets/fonts/symbols-DejaVuSans.ttf"},
  };
  for (const auto& [name, file] : files) {
    auto bytes = embedded_file(file);
    FontData font;
    font.name = name;
    if (bytes) font.bytes = *bytes;
    out.push_back(std::move(font));
  }
  return out;
}

FontDefinitions default_font_definitions() {
  FontDefinitions defs;
  defs.families[kProportional] = {kDefaultFont};
  defs.families[kMonospace] = {kDefaultFont};
  return defs;
}

std::vector<std::string> register_fonts(FontDefinitions& defs, const std::vector<FontData>& fonts) {
  std::vector<std::string> names;
  for (const FontData& f : fonts) {
    defs.fonts.push_back(f);
    names.push_back(f.name);
  }
  return names;
}

void arrange_families(FontDefinitions& defs, const std::vector<std::string>& names) {
  for (const char* family : {kProportional, kMonospace}) {
    auto& list = defs.families[family];
    for (const std::string& name : names) {
      if (name == "pixel")
        list.insert(list.begin(), name);
      else
        list.push_back(name);
    }
  }
  if (std::find(names.begin(), names.end(), "inter") != names.end()) defs.families["inter"] = {"inter"};
}

}  // namespace fw

}  // namespace q472
