#pragma once
// Small text helpers shared by every module. Any thread.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace q472 {

// The bytes as UTF-8, every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// Appends one code point (at most U+10FFFF) as UTF-8.
void append_utf8(std::string& out, char32_t cp);
// Length of the valid UTF-8 sequence that starts at bytes[i], or 0 when it is not valid.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i);

// A path's display text: its UTF-8 form with invalid sequences replaced.
std::string path_text(const std::filesystem::path& p);
// A path from UTF-8 text.
std::filesystem::path utf8_path(std::string_view text);

// Removes every trailing "/" (nothing else).
std::string trim_trailing_slashes(std::string text);

// Length in bytes of the Unicode white-space character that starts at text[i], or 0
// when none does. The one table of white space: every trim and split uses it.
std::size_t unicode_space_length(std::string_view text, std::size_t i);

// The text without the Unicode white space at its start and end.
std::string trim_whitespace(std::string_view text);

// Splits at runs of Unicode white space, dropping empty words.
std::vector<std::string> split_whitespace(std::string_view text);

std::string to_lower_ascii(std::string_view text);

// The value of one hex digit of either case, or -1 when the character is not one.
// Inline: a list of many files reads 64 of them per file.
inline int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Both "/" and "\\" separate the parts of a path given as text (a list path, an archive
// entry's name, a product's executable): a path means the same on every platform.
inline bool is_path_separator(char c) { return c == '/' || c == '\\'; }
// Calls `part` with each part of the path in order, empty parts included ("a//b" gives
// "a", "" and "b"; "" gives one empty part). `part` returns false to stop; the result is
// false when it stopped.
template <class Part>
bool for_each_path_part(std::string_view path, Part&& part) {
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    while (end < path.size() && !is_path_separator(path[end])) ++end;
    if (!part(path.substr(start, end - start))) return false;
    if (end == path.size()) return true;
    start = end + 1;
  }
}

}  // namespace q472
