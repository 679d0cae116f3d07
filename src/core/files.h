#pragma once
// Reading a whole small file (records, markers, frames). Any thread; never throws.
#include <filesystem>
#include <optional>
#include <string>

// The file's bytes; none when it is missing or cannot be read to its end (a folder,
// a failing disk).
std::optional<std::string> read_whole_file(const std::filesystem::path& path);
