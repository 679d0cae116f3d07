#include "core/files.h"

#include <cstdio>
#include <memory>

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  // stdio rather than a stream buffer: a read error is a return value here, never an
  // exception from deep inside the buffer.
#ifdef _WIN32
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(_wfopen(path.c_str(), L"rb"), &std::fclose);
#else
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
#endif
  if (!f) return std::nullopt;
  std::string bytes;
  char buf[65536];
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, f.get());
    bytes.append(buf, n);
    if (n < sizeof buf) break;
  }
  if (std::ferror(f.get())) return std::nullopt;
  return bytes;
}
