#pragma once
// Small text helpers shared by every module. Any thread.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The bytes as UTF-8, every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// Length of the valid UTF-8 sequence that starts at bytes[i], or 0 when it is not valid.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i);

// A path's display text: its UTF-8 form with invalid sequences replaced.
std::string path_text(const std::filesystem::path& p);
// A path from UTF-8 text.
std::filesystem::path utf8_path(std::string_view text);

// Removes every trailing "/" (nothing else).
std::string trim_trailing_slashes(std::string text);

// The text without the Unicode white space at its start and end.
std::string trim_whitespace(std::string_view text);

// Splits at runs of Unicode white space, dropping empty words.
std::vector<std::string> split_whitespace(std::string_view text);

std::string to_lower_ascii(std::string_view text);
