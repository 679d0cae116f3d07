// The system's fonts for the letters the built-in fonts lack.
//
// [SECTION] noting letters
// [SECTION] finding fonts that have them
#include "window/framework/fallback_font.h"

#include <algorithm>
#include <fstream>
#include <iterator>

// The library the launcher links (libstb) holds the implementation.
#include <stb_truetype.h>

#include "core/text.h"
#include "platform/system_fonts.h"

#if defined(Q472_FRIBIDI)
#include <fribidi.h>
#endif

namespace q472 {

namespace fw {

// [SECTION] noting letters
std::vector<char32_t> code_points(std::string_view text) {
  // Decodes UTF-8 by its lead byte: e.g. C3 A9 starts with cp = 0x03 and one more byte, then (0x03
  // << 6) | 0x29 = 0xE9.
  std::vector<char32_t> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    int more = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      more = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      more = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      more = 3;
    } else {
      // A stray continuation byte or a byte of 0xF8 and above becomes U+FFFD on its own.
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < more; ++k, ++j) {
      if (j >= text.size() || (static_cast<unsigned char>(text[j]) & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (static_cast<unsigned char>(text[j]) & 0x3F);
    }
    out.push_back(ok ? cp : 0xFFFD);
    // A broken sequence gives up one byte only, so the bytes after its lead are read again as
    // leads.
    i = ok ? j : i + 1;
  }
  return out;
}

#if defined(Q472_FRIBIDI)
namespace {
bool right_to_left(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}
}  // namespace
#endif

bool has_display_order() {
#if defined(Q472_FRIBIDI)
  return true;
#else
  return false;
#endif
}

std::string display_order(std::string_view line) {
#if defined(Q472_FRIBIDI)
  // Only a text with a lead byte of those scripts can need it: the common case costs a scan.
  if (std::none_of(line.begin(), line.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b >= 0xD6 && b <= 0xDF) || b == 0xEF || b == 0xE0;
      }))
    return std::string(line);
  const std::vector<char32_t> logical = code_points(line);
  // The lead-byte scan also passes neighbouring letters, so the decoded points are checked
  // exactly.
  if (std::none_of(logical.begin(), logical.end(), right_to_left)) return std::string(line);
  std::vector<FriBidiChar> in(logical.begin(), logical.end());
  std::vector<FriBidiChar> visual(in.size() + 1);
  // A neutral base lets the library take the paragraph's direction from its text.
  FriBidiParType base = FRIBIDI_PAR_ON;
  // When reordering fails the line is drawn in its logical order.
  if (!fribidi_log2vis(in.data(), static_cast<FriBidiStrIndex>(in.size()), &base, visual.data(), nullptr, nullptr,
                       nullptr))
    return std::string(line);
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char32_t c = visual[i];
    // Marks that only steer the order draw nothing, nor does the place a letter joined
    // into a ligature leaves.
    if (c == 0xFEFF || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) continue;
    append_utf8(out, c);
  }
  return out;
#else
  return std::string(line);
#endif
}

void note_missing_glyphs(std::string_view text) {
  // A text of plain ASCII has nothing to note, and decoding it is skipped.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return;
  const FontSet* set = current_fonts();
  if (!set) return;
  const auto family = set->families.find(kProportional);
  if (family == set->families.end() || family->second.empty()) return;
  // Only the first entry of the proportional family is asked for each letter.
  const ImFont* font = family->second.begin()->second;
  for (char32_t c : code_points(text)) {
    // The framework's letters are 16 bits wide: beyond them nothing can be baked.
    if (c < 0x80 || c > 0xFFFF || c == 0x200C) continue;
    if (!font->FindGlyphNoFallback(static_cast<ImWchar>(c))) set->missing.insert(c);
  }
}

// [SECTION] finding fonts that have them
namespace {

// Pairs of font file path and face index, in the order the system lists them.
std::vector<std::pair<std::string, int>> system_lookup(const std::vector<char32_t>& letters) {
  std::vector<std::pair<std::string, int>> out;
  for (const SystemFont& f : fonts_for_characters(letters)) out.emplace_back(f.file.string(), f.face);
  return out;
}

// An unopenable or empty file gives null, and the caller skips that face.
std::shared_ptr<const std::vector<unsigned char>> read_font(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return nullptr;
  auto bytes = std::make_shared<std::vector<unsigned char>>((std::istreambuf_iterator<char>(in)),
                                                            std::istreambuf_iterator<char>());
  if (bytes->empty()) return nullptr;
  return bytes;
}

// The letters among `wanted` that the face has.
std::set<char32_t> letters_in(std::span<const unsigned char> bytes, int face, const std::set<char32_t>& wanted) {
  std::set<char32_t> out;
  // The face index selects one face of a collection; a negative offset means the file has no such
  // face.
  const int offset = stbtt_GetFontOffsetForIndex(bytes.data(), face);
  stbtt_fontinfo info;
  if (offset < 0 || !stbtt_InitFont(&info, bytes.data(), offset)) return out;
  for (char32_t c : wanted)
    if (stbtt_FindGlyphIndex(&info, static_cast<int>(c)) != 0) out.insert(c);
  return out;
}

}  // namespace

std::size_t FallbackFonts::letters() const {
  std::size_t n = 0;
  for (const Face& f : faces_) n += f.letters.size();
  return n;
}

// Turns the letters noted as missing into new font definitions: built-in fonts that bake letters
// on demand are asked first, then system faces; nullopt when nothing was added, so no bake
// happens.
std::optional<FontDefinitions> FallbackFonts::take_definitions(const FontDefinitions& base) {
  const FontSet* set = current_fonts();
  if (!set || set->missing.empty()) return std::nullopt;
  std::set<char32_t> fresh;
  for (char32_t c : set->missing)
    if (!tried_.count(c)) fresh.insert(c);
  // The noted set is emptied even when every letter was tried before, so the same letters do not
  // come back each frame.
  set->missing.clear();
  if (fresh.empty()) return std::nullopt;
  // A letter no font has is searched once only: it stays in tried_ whether or not a face is found.
  tried_.insert(fresh.begin(), fresh.end());

  std::set<char32_t> left = fresh;
  bool added = false;
  // A built-in font that bakes some of its letters only when a text shows them draws
  // them in its own place in the families, before any font of the system.
  for (const FontData& f : base.fonts) {
    // A font with an owner is skipped, so only fonts without one are asked for their on-demand
    // letters.
    if (f.owner) continue;
    const std::set<char32_t> maybe = on_demand_letters(f.name, left);
    if (maybe.empty()) continue;
    const std::set<char32_t> has = letters_in(f.bytes, f.face, maybe);
    if (has.empty()) continue;
    builtin_letters_[f.name].insert(has.begin(), has.end());
    for (char32_t c : has) left.erase(c);
    added = true;
  }
  const auto files = left.empty() ? std::vector<std::pair<std::string, int>>()
                                   : (lookup_ ? lookup_ : system_lookup)(std::vector<char32_t>(left.begin(), left.end()));
  for (const auto& [file, index] : files) {
    if (left.empty()) break;
    auto known = std::find_if(faces_.begin(), faces_.end(),
                              [&](const Face& f) { return f.file == file && f.face == index; });
    // A face already loaded reuses its bytes instead of reading the file again.
    std::shared_ptr<const std::vector<unsigned char>> bytes = known != faces_.end() ? known->bytes : read_font(file);
    if (!bytes) continue;
    const std::set<char32_t> has = letters_in(*bytes, index, left);
    if (has.empty()) continue;
    if (known == faces_.end()) {
      // faces_ only grows, so its size before the push gives each new face a distinct name:
      // system-0, system-1, and so on.
      faces_.push_back({"system-" + std::to_string(faces_.size()), file, index, bytes, {}});
      known = faces_.end() - 1;
    }
    known->letters.insert(has.begin(), has.end());
    for (char32_t c : has) left.erase(c);
    added = true;
  }
  if (!added) return std::nullopt;

  // The definitions are rebuilt from base each time, so every face found so far is included, not
  // only the new ones.
  FontDefinitions defs = base;
  for (FontData& f : defs.fonts)
    if (auto more = builtin_letters_.find(f.name); !f.owner && more != builtin_letters_.end())
      f.ranges = builtin_ranges_with(f.name, more->second);
  for (const Face& f : faces_) {
    FontData data;
    data.name = f.name;
    data.bytes = std::span<const unsigned char>(f.bytes->data(), f.bytes->size());
    data.face = f.face;
    data.ranges = ranges_of(f.letters);
    // The owner keeps the bytes alive as long as the span into them is in use.
    data.owner = f.bytes;
    defs.fonts.push_back(std::move(data));
    // System faces go after the built-in fonts in both families, so they draw only letters the
    // fonts before them lack.
    for (const char* family : {kProportional, kMonospace}) defs.families[family].push_back(f.name);
  }
  return defs;
}

}  // namespace fw

}  // namespace q472
