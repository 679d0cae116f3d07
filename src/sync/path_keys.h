#pragma once
// How the sync tells paths apart: keys that give two spellings of one file one text,
// as this system's file system or as the lists' own paths split them. Any thread.
#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The separators of this system's file system, and the parts of a relative path text
// as it splits them (empty and "." parts left out), each handed to `part` in order.

namespace q472 {
#ifdef _WIN32
inline constexpr std::string_view kSystemSeparators = "/\\";
#else
inline constexpr std::string_view kSystemSeparators = "/";
#endif
template <class Part>
void for_each_part(std::string_view path, std::string_view separators, Part&& part) {
  for (;;) {
    const std::size_t cut = path.find_first_of(separators);
    const std::string_view comp = path.substr(0, cut);
    if (!comp.empty() && comp != ".") part(comp);
    if (cut == std::string_view::npos) return;
    path.remove_prefix(cut + 1);
  }
}

// The parts of a path text split at any of `separators`, joined by "/".
std::string joined_parts(std::string_view path, std::string_view separators);

// A path's components as this system's file system splits them, joined by "/";
// folded to lower case where file names ignore it.
std::string path_key(const std::filesystem::path& rel);

// path_key of a list path given as text: the same key, without making a path object
// of it where the text alone tells the parts (a relative path on a system whose only
// separator is "/"), which counts for a list of many files.
std::string path_key_of_text(std::string_view text);

// Path keys sorted and without repeats: the look-ups of a set at a third of its
// memory, which counts for a list of many files.
using PathKeys = std::vector<std::string>;

inline bool has_key(const PathKeys& keys, const std::string& key) {
  return std::binary_search(keys.begin(), keys.end(), key);
}

// A list path's components joined by "/": the spellings a//b, a/./b and a\\b of one
// file give one key (a backslash separates on the platform the lists are made for).
std::string list_path_key(std::string_view path);

}  // namespace q472
