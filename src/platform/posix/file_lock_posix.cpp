// POSIX form of platform/file_lock.h: flock on a file opened close-on-exec.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include "platform/file_lock.h"

namespace q472 {

namespace {
std::string os_text(int err) { return std::generic_category().message(err); }
}  // namespace

FileLock::~FileLock() { release(); }

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

bool FileLock::held() const { return fd_ >= 0; }

void FileLock::release() {
  // Closing the last descriptor of the open file lets go of its lock.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

tl::expected<std::optional<FileLock>, std::string> try_lock_file(const std::filesystem::path& file) {
  // Close-on-exec: a game started while the lock is held must not keep it.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) return tl::unexpected(os_text(errno));
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    const int err = errno;
    if (err == EINTR) continue;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::optional<FileLock>();
    return tl::unexpected(os_text(err));
  }
  FileLock lock;
  lock.fd_ = fd;
  return std::optional<FileLock>(std::move(lock));
}

}  // namespace q472
