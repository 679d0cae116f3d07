// Windows form of platform/replace_executable.h. The file of a running program may be
// renamed but not replaced, so the swap takes two moves; nothing else stands between
// them, to keep the moment without a program under the name as short as it can be.
#ifdef _WIN32
#include <windows.h>

#include <system_error>

#include "platform/replace_executable.h"

namespace q472 {

namespace fs = std::filesystem;

namespace {
tl::unexpected<std::string> os_failure(DWORD err) {
  return tl::unexpected(std::error_code(static_cast<int>(err), std::system_category()).message());
}
}  // namespace

tl::expected<void, std::string> replace_running_executable(const fs::path& target, const fs::path& new_file,
                                                           const fs::path& old,
                                                           const std::function<void()>& before_step) {
  auto step = [&] {
    if (before_step) before_step();
  };
  const std::wstring target_w = target.wstring(), new_w = new_file.wstring(), old_w = old.wstring();
  // The new file's bytes reach the disk before it takes the name.
  const HANDLE fresh = CreateFileW(new_w.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (fresh != INVALID_HANDLE_VALUE) {
    FlushFileBuffers(fresh);
    CloseHandle(fresh);
  }

  step();
  DeleteFileW(old_w.c_str());  // a failure shows in the first move
  step();
  if (!MoveFileExW(target_w.c_str(), old_w.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return os_failure(GetLastError());
  step();
  if (!MoveFileExW(new_w.c_str(), target_w.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD err = GetLastError();
    MoveFileExW(old_w.c_str(), target_w.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    return os_failure(err);
  }
  return {};
}

}  // namespace q472
#endif
