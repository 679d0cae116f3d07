// POSIX form of platform/file_stream.h.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/file_stream.h"

namespace q472 {

std::FILE* open_file_for_writing(const std::filesystem::path& path) { return std::fopen(path.c_str(), "wb"); }

std::FILE* open_file_for_reading(const std::filesystem::path& path) { return std::fopen(path.c_str(), "rb"); }

// Each block handed to take is a view into buffer and is valid only until the next read overwrites
// it. An error from open or read ends the loop with that errno.
std::error_code read_file_in_blocks(const std::filesystem::path& path, std::span<char> buffer,
                                    const std::function<void(std::string_view)>& take) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno_code(errno);
  struct Closer {
    int fd;
    // Closes the descriptor on every return, whether on an error or at the end of the file.
    ~Closer() { ::close(fd); }
  } closer{fd};
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      // A read interrupted by a signal is retried, not reported.
      if (errno == EINTR) continue;
      return errno_code(errno);
    }
    if (got == 0) return {};
    take(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  }
}

}  // namespace q472
