// Windows form of platform/file_facts.h.
#include <system_error>

#include "platform/file_facts.h"

namespace q472 {

std::optional<FileFacts> file_facts(const std::filesystem::path& path) {
  std::error_code size_ec, time_ec;
  const auto size = std::filesystem::file_size(path, size_ec);
  const auto stamp = std::filesystem::last_write_time(path, time_ec);
  if (size_ec || time_ec) return std::nullopt;
  return FileFacts{size, stamp, 0};
}

// The folder's entries carry no file numbers here: every file is looked at on its own.
std::optional<FolderIds> folder_file_ids(const std::filesystem::path&) { return std::nullopt; }

}  // namespace q472
