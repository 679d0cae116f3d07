#pragma once
// Letters that the built-in fonts lack (Chinese, Japanese, Korean, Greek, Cyrillic and
// the rest of the world's scripts) come from fonts of the system. Nothing is looked up
// or baked until a text that needs them is shown: the texts a frame lays out note the
// letters the current fonts lack (note_missing_glyphs), and after the frame the app
// asks FallbackFonts for definitions that add system fonts for exactly those letters,
// which the framework then bakes. Window thread only.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "window/framework/fonts.h"

namespace q472 {

namespace fw {

// Notes the letters of `text` that the current fonts cannot draw. Cheap for a text of
// plain ASCII; does nothing without fonts.
void note_missing_glyphs(std::string_view text);

// The letters of `text` (UTF-8) as code points; a broken sequence gives U+FFFD.
std::vector<char32_t> code_points(std::string_view text);

// One line of text in the order it is drawn left to right: runs of a right-to-left
// script (Arabic, Hebrew) reversed and Arabic letters in their joined forms. The text
// unchanged where it holds no such letter, or in a build without FriBidi.
std::string display_order(std::string_view line);
// Whether this build puts right-to-left text in display order.
bool has_display_order();

class FallbackFonts {
 public:
  // The font files to consider for a set of letters, best first (the system's by
  // default; tests give their own).
  using Lookup = std::vector<std::pair<std::string, int>> (*)(const std::vector<char32_t>&);
  explicit FallbackFonts(Lookup lookup = nullptr) : lookup_(lookup) {}

  // When the fonts noted letters that were never looked for: finds system fonts that
  // have them and gives `base` with those fonts appended to both families, each baked
  // for the letters it draws only. Nothing when no new letter can be drawn (a letter
  // is looked for once).
  std::optional<FontDefinitions> take_definitions(const FontDefinitions& base);

  // The letters that a system font draws so far.
  std::size_t letters() const;

 private:
  struct Face {
    std::string name;
    std::string file;
    int face = 0;
    std::shared_ptr<const std::vector<unsigned char>> bytes;
    std::set<char32_t> letters;
  };
  Lookup lookup_;
  std::set<char32_t> tried_;
  std::vector<Face> faces_;
  // By built-in font: the letters it bakes beyond its usual ranges.
  std::map<std::string, std::set<char32_t>> builtin_letters_;
};

}  // namespace fw

}  // namespace q472
