#include "platform/atomic_file.h"

#include <cerrno>
#include <cstdio>

#include "platform/file_stream.h"
#include "platform/flush.h"

namespace q472 {

namespace fs = std::filesystem;

std::error_code write_file_atomic(const fs::path& path, const std::function<std::error_code(std::FILE*)>& fill,
                                  std::optional<fs::perms> mode) {
  fs::path part = path;
  part += ".part";
  errno = 0;
  std::FILE* f = open_file_for_writing(part);
  // Nothing was made: whatever stands at the temporary's name is not ours to remove.
  if (!f) return errno_code(errno);
  std::error_code ec;
  if (mode) fs::permissions(part, *mode, fs::perm_options::replace, ec);
  if (!ec) {
    try {
      ec = fill(f);
    } catch (...) {
      ec = errno_code(EIO);
    }
  }
  // Onto the disk before the rename, so that it never puts an empty file in place of a
  // whole one after a power cut.
  if (!ec) ec = flush_file(f);
  errno = 0;
  // The last buffered bytes are written here: a full disk may show only now.
  if (std::fclose(f) != 0 && !ec) ec = errno_code(errno);
  if (!ec) fs::rename(part, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(part, ignored);
  }
  return ec;
}

std::error_code write_file_atomic(const fs::path& path, std::string_view bytes, std::optional<fs::perms> mode) {
  return write_file_atomic(
      path,
      [bytes](std::FILE* f) -> std::error_code {
        errno = 0;
        if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) return errno_code(errno);
        return {};
      },
      mode);
}

}  // namespace q472
