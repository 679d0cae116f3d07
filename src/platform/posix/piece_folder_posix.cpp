// POSIX form of platform/piece_folder.h.
#include <errno.h>
#include <stdio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <utility>

#include "platform/flush.h"
#include "platform/piece_folder.h"
#include "platform/posix/file_stamp_posix.h"

namespace q472 {

namespace fs = std::filesystem;

namespace {
// Below this a file's writeback waits for the flush: one call a file would cost more
// than the write itself.
constexpr std::uint64_t kWritebackFrom = 1 << 20;
}  // namespace

// Creating the folder may fail or find it already there; either way the open follows. fd_ stays -1
// if the folder cannot be opened, which sends create, move_out and remove to paths built from
// dir_.
PieceFolder::PieceFolder(fs::path dir) : dir_(std::move(dir)) {
  std::error_code ec;
  fs::create_directory(dir_, ec);
  fd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

PieceFolder::~PieceFolder() {
  if (fd_ >= 0) ::close(fd_);
}

bool PieceFolder::File::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write that takes nothing counts as an I/O error so the loop cannot spin, and errno is set
    // for the caller.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    written_ += static_cast<std::uint64_t>(n);
  }
  return true;
}

std::optional<PieceFolder::File::Facts> PieceFolder::File::facts() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return std::nullopt;
  return Facts{stamp_from(st.st_mtim), static_cast<std::uint64_t>(st.st_ino)};
}

bool PieceFolder::File::close() {
  // Only files of at least 1 MiB (kWritebackFrom) start their writeback here; smaller ones wait
  // for the flush.
  if (written_ >= kWritebackFrom) start_writeback(fd_);
  // errno is cleared so the caller sees either close's own error or zero.
  errno = 0;
  return ::close(std::exchange(fd_, -1)) == 0;
}

void PieceFolder::File::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

PieceFolder::File PieceFolder::create(const std::string& name) const {
  File f;
  errno = 0;
  // With the folder open, names are resolved against its descriptor rather than against dir_'s
  // path.
  f.fd_ = fd_ >= 0 ? ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)
                   : ::open((dir_ / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  return f;
}

bool PieceFolder::move_out(const std::string& name, const fs::path& to) const {
  if (fd_ < 0) return ::rename((dir_ / name).c_str(), to.c_str()) == 0;
  return ::renameat(fd_, name.c_str(), AT_FDCWD, to.c_str()) == 0;
}

void PieceFolder::remove(const std::string& name) const {
  if (fd_ >= 0) {
    ::unlinkat(fd_, name.c_str(), 0);
    return;
  }
  std::error_code ec;
  fs::remove(dir_ / name, ec);
}

}  // namespace q472
