// POSIX form of platform/file_facts.h.
#include <dirent.h>
#include <sys/stat.h>

#include <memory>

#include "platform/file_facts.h"
#include "platform/posix/file_stamp_posix.h"

namespace q472 {

// The size, modification stamp and inode number of a plain file, a final link followed (stat, not
// lstat); none for anything missing or not plain.
std::optional<FileFacts> file_facts(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileFacts{static_cast<std::uint64_t>(st.st_size), stamp_from(st.st_mtim), static_cast<std::uint64_t>(st.st_ino)};
}

// Each entry's name, "." and ".." included, with the inode number readdir reports; none when the
// folder cannot be opened.
std::optional<FolderIds> folder_file_ids(const std::filesystem::path& folder) {
  // closedir runs on every return.
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) return std::nullopt;
  FolderIds ids;
  while (const dirent* d = ::readdir(dir.get())) ids.emplace(d->d_name, static_cast<std::uint64_t>(d->d_ino));
  return ids;
}

}  // namespace q472
