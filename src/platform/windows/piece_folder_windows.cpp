// Windows form of platform/piece_folder.h: files by their full paths, through the C
// runtime's unbuffered descriptors.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <climits>
#include <system_error>
#include <utility>

#include "platform/piece_folder.h"

namespace q472 {

namespace fs = std::filesystem;

// Errors are dropped, so a folder that already exists, or one that cannot be made, still gives an
// object; a failure shows up later, when create opens a file in it.
PieceFolder::PieceFolder(fs::path dir) : dir_(std::move(dir)) {
  std::error_code ec;
  fs::create_directory(dir_, ec);
}

PieceFolder::~PieceFolder() = default;

bool PieceFolder::File::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // _write returns an int, so each call takes at most INT_MAX bytes; a 3 GiB view goes out over
    // two calls.
    const unsigned chunk = bytes.size() > INT_MAX ? INT_MAX : static_cast<unsigned>(bytes.size());
    const int n = ::_write(fd_, bytes.data(), chunk);
    if (n < 0) return false;
    // A write that moves no bytes would loop forever, so it counts as an I/O error.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<PieceFolder::File::Facts> PieceFolder::File::facts() const { return std::nullopt; }

bool PieceFolder::File::close() {
  errno = 0;
  // errno is cleared first so it holds only this close's error; fd_ becomes -1, so a later discard
  // does nothing.
  return ::_close(std::exchange(fd_, -1)) == 0;
}

void PieceFolder::File::discard() {
  if (fd_ >= 0) ::_close(std::exchange(fd_, -1));
}

PieceFolder::File PieceFolder::create(const std::string& name) const {
  File f;
  errno = 0;
  // _O_NOINHERIT keeps started child processes from holding the file open; on failure fd_ is -1
  // with errno set.
  f.fd_ = ::_wopen((dir_ / name).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                   _S_IREAD | _S_IWRITE);
  return f;
}

bool PieceFolder::move_out(const std::string& name, const fs::path& to) const {
  std::error_code ec;
  fs::rename(dir_ / name, to, ec);
  return !ec;
}

void PieceFolder::remove(const std::string& name) const {
  std::error_code ec;
  fs::remove(dir_ / name, ec);
}

}  // namespace q472
