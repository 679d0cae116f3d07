// The system's fonts through fontconfig: the fonts it sorts best for a pattern asking
// for the letters, each kept only when it adds letters the ones before it lack.
#include <fontconfig/fontconfig.h>

#include <memory>

#include "platform/system_fonts.h"

namespace q472 {

namespace {
// These deleters let unique_ptr call the matching fontconfig destroy function for each kind of
// object.
struct PatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct CharSetDeleter {
  void operator()(FcCharSet* c) const { FcCharSetDestroy(c); }
};
struct FontSetDeleter {
  void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};
struct ConfigDeleter {
  void operator()(FcConfig* c) const { FcConfigDestroy(c); }
};

// At most this many files are returned, even when some letters are still uncovered.
constexpr std::size_t kMostFonts = 8;
}  // namespace

std::vector<SystemFont> fonts_for_characters(const std::vector<char32_t>& characters) {
  std::vector<SystemFont> out;
  if (characters.empty()) return out;
  // A configuration of this call's own: nothing of fontconfig stays in memory after it.
  std::unique_ptr<FcConfig, ConfigDeleter> config(FcInitLoadConfigAndFonts());
  if (!config) return out;
  std::unique_ptr<FcCharSet, CharSetDeleter> wanted(FcCharSetCreate());
  // `wanted` goes into the pattern. `left` shrinks as each chosen font covers letters, and the
  // loop below stops once it is empty.
  std::unique_ptr<FcCharSet, CharSetDeleter> left(FcCharSetCreate());
  for (char32_t c : characters) {
    FcCharSetAddChar(wanted.get(), static_cast<FcChar32>(c));
    FcCharSetAddChar(left.get(), static_cast<FcChar32>(c));
  }
  std::unique_ptr<FcPattern, PatternDeleter> pattern(FcPatternCreate());
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
  FcPatternAddCharSet(pattern.get(), FC_CHARSET, wanted.get());
  FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
  // Configuration rules, then defaults, fill in the pattern before sorting.
  FcConfigSubstitute(config.get(), pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  std::unique_ptr<FcFontSet, FontSetDeleter> sorted(
      FcFontSort(config.get(), pattern.get(), FcFalse, nullptr, &result));
  if (!sorted) return out;
  for (int i = 0; i < sorted->nfont && out.size() < kMostFonts && FcCharSetCount(left.get()) > 0; ++i) {
    FcPattern* font = sorted->fonts[i];
    FcChar8* file = nullptr;
    FcCharSet* has = nullptr;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file) continue;
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &has) != FcResultMatch || !has) continue;
    // A font skips the list unless it adds a letter still missing. For the letters {A, あ}, a Latin
    // font takes A and leaves {あ}; a second Latin font then adds nothing and is passed over.
    if (FcCharSetIntersectCount(left.get(), has) == 0) continue;
    std::unique_ptr<FcCharSet, CharSetDeleter> rest(FcCharSetSubtract(left.get(), has));
    // If the subtraction yields nothing, `left` keeps its letters unchanged.
    if (rest) left = std::move(rest);
    int face = 0;
    if (FcPatternGetInteger(font, FC_INDEX, 0, &face) != FcResultMatch) face = 0;
    // Only the low 16 bits of the index are kept as the face number.
    out.push_back({std::filesystem::path(reinterpret_cast<const char*>(file)), face & 0xFFFF});
  }
  return out;
}

}  // namespace q472
