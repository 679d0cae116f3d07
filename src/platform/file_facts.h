#pragma once
// What a check of many files asks of each: its length and modification time, in one
// question to the file system. Any thread.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace q472 {

// A regular file's length and modification time (following links), asked of the
// file system once; none for anything else or when it cannot be asked.
struct FileFacts {
  std::uint64_t size = 0;
  std::filesystem::file_time_type stamp;
};
std::optional<FileFacts> file_facts(const std::filesystem::path& path);

}  // namespace q472
