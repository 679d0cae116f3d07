// POSIX form of platform/file_lock.h: flock on a file opened close-on-exec.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

namespace {

// The lock file for the lock alone: flock works on a descriptor opened either way, so
// a file this user may not write (left by a run as another user) still serves when it
// can be read. Never blocks on the open; only a plain file is a lock file.
int open_lock_file(const std::filesystem::path& file, int& err) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  err = errno;
  if (fd < 0 && (err == EACCES || err == EPERM || err == EROFS)) {
    fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    // A file that is not there could not be made: that first refusal is the reason.
    if (fd < 0 && errno != ENOENT) err = errno;
  }
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

tl::expected<std::optional<FileLock>, std::string> try_lock_file(const std::filesystem::path& file) {
  // Close-on-exec: a game started while the lock is held must not keep it.
  int open_err = 0;
  const int fd = open_lock_file(file, open_err);
  if (fd < 0) return tl::unexpected(open_err == EINVAL ? std::string("not a plain file") : os_text(open_err));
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
