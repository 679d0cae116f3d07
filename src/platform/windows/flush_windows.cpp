// Windows form of platform/flush.h. Files are flushed one by one through their own
// handles; a folder's names live in the volume's journal, which only a flush of the
// whole volume pushes, and that needs a right a player's launcher rarely has.
#ifdef _WIN32
#include <windows.h>
#include <errno.h>
#include <io.h>

#include <string>
#include <system_error>

#include "platform/flush.h"

namespace q472 {

namespace {

bool flush_volume(const std::filesystem::path& folder) {
  wchar_t root[MAX_PATH + 1] = {};
  if (!GetVolumePathNameW(folder.c_str(), root, MAX_PATH)) return false;
  std::wstring name = root;
  // "C:\" names the volume as "\\.\C:"; a mounted folder has no such name.
  if (name.size() != 3 || name[1] != L':') return false;
  const std::wstring device = L"\\\\.\\" + name.substr(0, 2);
  const HANDLE h = CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool done = FlushFileBuffers(h) != 0;
  CloseHandle(h);
  return done;
}

}  // namespace

tl::expected<void, std::string> flush_file_system(const std::filesystem::path& given) {
  // An empty install folder is the working folder, as it is for every other step.
  const std::filesystem::path folder = given.empty() ? std::filesystem::path(".") : given;
  if (flush_volume(folder)) return {};
  std::error_code ec;
  namespace fs = std::filesystem;
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code kind_ec;
    if (!it->is_regular_file(kind_ec) || it->is_symlink(kind_ec)) continue;
    if (const auto failed = flush_path(it->path())) return tl::unexpected(failed.message());
  }
  if (ec) return tl::unexpected(ec.message());
  return {};
}

tl::expected<void, std::string> flush_folder(const std::filesystem::path& given) {
  const std::filesystem::path folder = given.empty() ? std::filesystem::path(".") : given;
  (void)flush_volume(folder);
  return {};
}

std::error_code flush_file(std::FILE* file) {
  errno = 0;
  if (std::fflush(file) != 0 || _commit(_fileno(file)) != 0)
    return std::error_code(errno ? errno : EIO, std::generic_category());
  return {};
}

void start_writeback(int) {}
void start_writeback(std::FILE*) {}

std::error_code flush_and_close(int fd) {
  errno = 0;
  int err = _commit(fd) == 0 ? 0 : (errno ? errno : EIO);
  if (_close(fd) != 0 && err == 0) err = errno ? errno : EIO;
  return err ? std::error_code(err, std::generic_category()) : std::error_code();
}

// The facts stay unknown: the C runtime's times are too coarse for a stamp.
bool flush_tells_facts() { return false; }

void flush_and_close_all(std::span<const int> fds, std::span<std::error_code> errors,
                         std::span<FlushedFacts* const>) {
  for (std::size_t i = 0; i < fds.size(); ++i) errors[i] = flush_and_close(fds[i]);
}

void flush_paths_all(std::span<const std::filesystem::path> files, std::span<std::error_code> errors) {
  for (std::size_t i = 0; i < files.size(); ++i) errors[i] = flush_path(files[i]);
}

// A file the launcher cannot open for writing (the game holds it, or it is read-only)
// was not written by it either: it is passed over.
std::error_code flush_path(const std::filesystem::path& file) {
  const HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  const bool done = FlushFileBuffers(h) != 0;
  const DWORD code = done ? 0 : GetLastError();
  CloseHandle(h);
  if (!done) return std::error_code(static_cast<int>(code), std::system_category());
  return {};
}

}  // namespace q472
#endif
