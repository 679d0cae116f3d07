// POSIX form of platform/plain_file.h.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "platform/plain_file.h"

namespace q472 {

namespace {

// An open descriptor of a plain file, closed when it goes.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens without blocking (a pipe with no writer would wait otherwise) and keeps the
// descriptor only when it names a plain file; its size then.
std::optional<std::uint64_t> open_plain(const std::filesystem::path& file, FinalLink link, int& fd) {
  // O_NOFOLLOW makes a final link fail the open (ELOOP): no window in which it could
  // be swapped in between a check and the open.
  const int nofollow = link == FinalLink::Refuse ? O_NOFOLLOW : 0;
  fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | nofollow);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// Reads up to `want` bytes; false on a read error (what came before stays in `out`).
bool read_up_to(int fd, std::uint64_t want, std::string& out) {
  std::array<char, 65536> buf;
  while (want > 0) {
    const std::size_t n = want < buf.size() ? static_cast<std::size_t>(want) : buf.size();
    const ssize_t got = ::read(fd, buf.data(), n);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    out.append(buf.data(), static_cast<std::size_t>(got));
    want -= static_cast<std::uint64_t>(got);
  }
  return true;
}

}  // namespace

std::optional<std::uint64_t> plain_file_size(const std::filesystem::path& file, FinalLink link) {
  struct stat st {};
  const int got = link == FinalLink::Refuse ? ::lstat(file.c_str(), &st) : ::stat(file.c_str(), &st);
  if (got != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::optional<std::string> read_plain_file(const std::filesystem::path& file, std::uint64_t limit, FinalLink link) {
  int raw = -1;
  const auto size = open_plain(file, link, raw);
  Fd fd(raw);
  if (!size || *size > limit) return std::nullopt;
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(*size));
  // One byte past the limit tells a file that grew since it was measured.
  if (!read_up_to(fd.get(), limit + 1, bytes) || bytes.size() > limit) return std::nullopt;
  return bytes;
}

std::optional<std::string> read_plain_file_tail(const std::filesystem::path& file, std::uint64_t window,
                                                FinalLink link) {
  int raw = -1;
  const auto size = open_plain(file, link, raw);
  Fd fd(raw);
  if (!size) return std::nullopt;
  const std::uint64_t from = *size >= window ? *size - window : 0;
  std::string bytes;
  if (::lseek(fd.get(), static_cast<off_t>(from), SEEK_SET) < 0) return bytes;
  bytes.reserve(static_cast<std::size_t>(*size - from));
  read_up_to(fd.get(), window, bytes);
  return bytes;
}

}  // namespace q472
