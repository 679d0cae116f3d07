#pragma once
// The system's own font files, for letters that the built-in fonts lack: fontconfig on
// POSIX, the Windows fonts folder on Windows. Any thread; each call reads the system's
// font configuration afresh, so call it seldom (once per new set of letters).
#include <filesystem>
#include <vector>

namespace q472 {

struct SystemFont {
  std::filesystem::path file;
  int face = 0;  // the face's index inside a collection (.ttc), else 0
};

// Font files that may draw some of `characters` (Unicode code points), best first.
// Whether a file really has a letter is the caller's to check. Empty when the system
// names none.
std::vector<SystemFont> fonts_for_characters(const std::vector<char32_t>& characters);

}  // namespace q472
