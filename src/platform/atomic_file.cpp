#include "platform/atomic_file.h"

#include <cerrno>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::error_code errno_code(int err) { return {err ? err : EIO, std::generic_category()}; }

std::FILE* open_for_writing(const fs::path& path) {
#ifdef _WIN32
  return _wfopen(path.c_str(), L"wb");
#else
  return std::fopen(path.c_str(), "wb");
#endif
}

// Pushes what the system holds for the file onto the disk, so that the rename never
// puts an empty file in place of a whole one after a power cut.
std::error_code flush_to_disk(std::FILE* f) {
  errno = 0;
  if (std::fflush(f) != 0) return errno_code(errno);
#ifdef _WIN32
  if (_commit(_fileno(f)) != 0) return errno_code(errno);
#else
  if (::fsync(::fileno(f)) != 0) return errno_code(errno);
#endif
  return {};
}

}  // namespace

std::error_code write_file_atomic(const fs::path& path, const std::function<std::error_code(std::FILE*)>& fill,
                                  std::optional<fs::perms> mode) {
  fs::path part = path;
  part += ".part";
  errno = 0;
  std::FILE* f = open_for_writing(part);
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
  if (!ec) ec = flush_to_disk(f);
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
