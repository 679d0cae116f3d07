// Windows form of platform/plain_file.h: a plain file is a disk file that is not a
// folder; pipes and devices are other file types.
#ifdef _WIN32
#include <windows.h>

#include "platform/plain_file.h"

namespace q472 {

namespace {

// Owns one handle and closes it at scope end unless it is INVALID_HANDLE_VALUE; copies are deleted
// so no handle is closed twice.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// With Refuse the handle is the reparse point itself (a symbolic link, a junction)
// when the file is one, which plain_size then turns down.
HANDLE open_read(const std::filesystem::path& file, FinalLink link) {
  const DWORD flags = link == FinalLink::Refuse ? FILE_FLAG_OPEN_REPARSE_POINT : FILE_ATTRIBUTE_NORMAL;
  // The share flags let other programs keep reading, writing, renaming or deleting the file while
  // it is open here.
  return CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, flags, nullptr);
}

std::optional<std::uint64_t> plain_size(HANDLE h) {
  // A failed open arrives here as INVALID_HANDLE_VALUE; GetFileType turns away pipes and character
  // devices.
  if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
    return std::nullopt;
  // The size comes in two 32-bit halves: high 1 and low 5 give 4294967301 bytes.
  return (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

bool read_up_to(HANDLE h, std::uint64_t want, std::string& out) {
  char buf[65536];
  while (want > 0) {
    const DWORD n = want < sizeof buf ? static_cast<DWORD>(want) : static_cast<DWORD>(sizeof buf);
    DWORD got = 0;
    if (!ReadFile(h, buf, n, &got, nullptr)) return false;
    // Zero bytes read means end of file, which is not a failure: the caller judges the length it
    // got.
    if (got == 0) break;
    out.append(buf, got);
    want -= got;
  }
  return true;
}

}  // namespace

std::optional<std::uint64_t> plain_file_size(const std::filesystem::path& file, FinalLink link) {
  Handle h(open_read(file, link));
  return plain_size(h.get());
}

std::optional<std::string> read_plain_file(const std::filesystem::path& file, std::uint64_t limit, FinalLink link) {
  Handle h(open_read(file, link));
  const auto size = plain_size(h.get());
  if (!size || *size > limit) return std::nullopt;
  std::string bytes;
  // Reading one byte past the limit catches a file that grew after its size was checked: with
  // limit 100, a 101st byte makes the result nullopt.
  if (!read_up_to(h.get(), limit + 1, bytes) || bytes.size() > limit) return std::nullopt;
  return bytes;
}

std::optional<std::string> read_plain_file_tail(const std::filesystem::path& file, std::uint64_t window,
                                                FinalLink link) {
  Handle h(open_read(file, link));
  const auto size = plain_size(h.get());
  if (!size) return std::nullopt;
  // The last window bytes, or the whole file when it is shorter: size 1000 with window 300 starts
  // at 700, and size 200 starts at 0.
  const std::uint64_t from = *size >= window ? *size - window : 0;
  std::string bytes;
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(from);
  // A failed seek gives an empty string, not nullopt; a failed read below keeps whatever bytes
  // came before it.
  if (!SetFilePointerEx(h.get(), at, nullptr, FILE_BEGIN)) return bytes;
  read_up_to(h.get(), window, bytes);
  return bytes;
}

}  // namespace q472
#endif
