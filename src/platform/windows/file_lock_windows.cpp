// Windows form of platform/file_lock.h: LockFileEx on a handle that is not inherited.
#ifdef _WIN32
#include <windows.h>

#include "platform/file_lock.h"
#include "platform/windows/error_text_windows.h"

namespace q472 {

FileLock::~FileLock() { release(); }

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

bool FileLock::held() const { return handle_ != nullptr; }

void FileLock::release() {
  // Closing the handle lets go of every lock taken through it.
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

tl::expected<std::optional<FileLock>, std::string> try_lock_file(const std::filesystem::path& file) {
  // No security attributes: the handle is not inherited by programs started later.
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    // A lock file this user may only read (left by a run as another user) still takes
    // the lock: LockFileEx needs read or write access, not both. A folder fails here.
    const HANDLE read_only = CreateFileW(file.c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (read_only == INVALID_HANDLE_VALUE) return tl::unexpected(last_error_text(ERROR_ACCESS_DENIED));
    h = read_only;
  }
  if (h == INVALID_HANDLE_VALUE) return tl::unexpected(last_error_text(GetLastError()));
  OVERLAPPED at{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD code = GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
      CloseHandle(h);
      return std::optional<FileLock>();
    }
    std::string text = last_error_text(code);
    CloseHandle(h);
    return tl::unexpected(std::move(text));
  }
  FileLock lock;
  lock.handle_ = h;
  return std::optional<FileLock>(std::move(lock));
}

}  // namespace q472
#endif
