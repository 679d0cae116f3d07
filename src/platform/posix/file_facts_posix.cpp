// POSIX form of platform/file_facts.h.
#include <sys/stat.h>

#include "platform/file_facts.h"
#include "platform/posix/file_stamp_posix.h"

namespace q472 {

std::optional<FileFacts> file_facts(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileFacts{static_cast<std::uint64_t>(st.st_size), stamp_from(st.st_mtim)};
}

}  // namespace q472
