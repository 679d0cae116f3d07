// Windows form of platform/file_stream.h: a path is wide text there.
#ifdef _WIN32
#include <cerrno>
#include <memory>

#include "platform/file_stream.h"

namespace q472 {

std::FILE* open_file_for_writing(const std::filesystem::path& path) { return _wfopen(path.c_str(), L"wb"); }

std::FILE* open_file_for_reading(const std::filesystem::path& path) { return _wfopen(path.c_str(), L"rb"); }

std::error_code read_file_in_blocks(const std::filesystem::path& path, std::span<char> buffer,
                                    const std::function<void(std::string_view)>& take) {
  errno = 0;
  std::FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) return errno_code(errno);
  // Whole blocks straight into the caller's buffer: no second buffer in between.
  std::setvbuf(f, nullptr, _IONBF, 0);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(f, &std::fclose);
  for (;;) {
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), f);
    if (got > 0) take(std::string_view(buffer.data(), got));
    if (got < buffer.size()) return std::ferror(f) ? errno_code(errno) : std::error_code();
  }
}

}  // namespace q472
#endif
