// POSIX form of platform/flush.h.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <system_error>

#include "platform/flush.h"

namespace q472 {

tl::expected<void, std::string> flush_file_system(const std::filesystem::path& given) {
  // An empty install folder is the working folder, as it is for every other step.
  const std::filesystem::path folder = given.empty() ? std::filesystem::path(".") : given;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(std::generic_category().message(errno));
#ifdef __linux__
  // One file system, not every disk of the machine as sync() would.
  const int done = ::syncfs(fd);
#else
  ::sync();
  const int done = 0;
#endif
  const int err = errno;
  ::close(fd);
  if (done != 0) return tl::unexpected(std::generic_category().message(err));
  return {};
}

tl::expected<void, std::string> flush_folder(const std::filesystem::path& given) {
  const std::filesystem::path folder = given.empty() ? std::filesystem::path(".") : given;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(std::generic_category().message(errno));
  const int done = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (done != 0) return tl::unexpected(std::generic_category().message(err));
  return {};
}

std::error_code flush_file(std::FILE* file) {
  errno = 0;
  if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0)
    return std::error_code(errno ? errno : EIO, std::generic_category());
  return {};
}

void start_writeback(int fd) {
#ifdef __linux__
  // Only queues the writes: the caller's thread goes on at once.
  if (fd >= 0) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
#endif
}

void start_writeback(std::FILE* file) {
  if (file) start_writeback(::fileno(file));
}

std::error_code flush_and_close(int fd) {
  // The file's size is part of its data here; its times are not needed to read it.
  int err = ::fdatasync(fd) == 0 ? 0 : errno;
  // A close that fails reports writes the flush did not see (a network file system).
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  return err ? std::error_code(err, std::generic_category()) : std::error_code();
}

std::error_code flush_path(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  // Gone again (a later file of the job took its name): the job's own check finds
  // what is missing, with its own words.
  if (fd < 0) return errno == ENOENT ? std::error_code() : std::error_code(errno, std::generic_category());
  return flush_and_close(fd);
}

}  // namespace q472
