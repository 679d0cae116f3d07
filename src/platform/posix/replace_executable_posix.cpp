#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/replace_executable.h"

namespace q472 {

namespace fs = std::filesystem;

namespace {

tl::unexpected<std::string> os_failure(int err) { return tl::unexpected(std::generic_category().message(err)); }

// Waits for the file's (or folder's) bytes to reach the disk; a failure only means
// a power cut could still lose them.
void flush_to_disk(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// File systems without hard links (FAT on a removable drive) get a copy.
bool links_unsupported(int err) { return err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == EMLINK; }

}  // namespace

tl::expected<void, std::string> replace_running_executable(const fs::path& target, const fs::path& new_file,
                                                           const fs::path& old,
                                                           const std::function<void()>& before_step) {
  auto step = [&] {
    if (before_step) before_step();
  };
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return os_failure(errno);
  // A downloaded file carries no modes: it takes the target's, so a program stays
  // runnable under its name.
  if (S_ISREG(st.st_mode)) (void)::chmod(new_file.c_str(), st.st_mode & 07777);
  flush_to_disk(new_file, O_RDONLY);

  step();
  (void)::unlink(old.c_str());  // a failure shows in the link
  step();
  if (::link(target.c_str(), old.c_str()) != 0) {
    const int err = errno;
    if (!links_unsupported(err)) return os_failure(err);
    std::error_code ec;
    fs::copy_file(target, old, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      std::error_code ignored;
      fs::remove(old, ignored);
      return tl::unexpected(ec.message());
    }
  }
  step();
  if (::rename(new_file.c_str(), target.c_str()) != 0) {
    const int err = errno;
    (void)::unlink(old.c_str());  // the target never changed
    return os_failure(err);
  }
  flush_to_disk(target.parent_path().empty() ? fs::path(".") : target.parent_path(), O_RDONLY | O_DIRECTORY);
  return {};
}

}  // namespace q472
