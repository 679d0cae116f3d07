#pragma once
// What a check of many files asks of each: its length and modification time, in one
// question to the file system; and the file numbers of a folder's entries, in one pass
// over the folder. Any thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

namespace q472 {

// A regular file's length and modification time (following links), asked of the
// file system once; none for anything else or when it cannot be asked.
struct FileFacts {
  std::uint64_t size = 0;
  std::filesystem::file_time_type stamp;
  std::uint64_t id = 0;  // the file's number in its file system; 0 where unknown
};
std::optional<FileFacts> file_facts(const std::filesystem::path& path);

// The names in a folder with the file number each names (as FileFacts::id), read in
// one pass; none where the folder cannot be read or the platform has no such numbers.
using FolderIds = std::unordered_map<std::string, std::uint64_t>;
std::optional<FolderIds> folder_file_ids(const std::filesystem::path& folder);

}  // namespace q472
