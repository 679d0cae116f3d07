// Windows form of platform/file_time.h: FILETIME counts 100 ns ticks since 1601.
#ifdef _WIN32
#include <windows.h>

#include "platform/file_time.h"

namespace q472 {

namespace {
constexpr std::int64_t kTicks1601To1970 = 116'444'736'000'000'000LL;

std::int64_t ticks(const FILETIME& t) {
  const std::uint64_t v = (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  return static_cast<std::int64_t>(v) - kTicks1601To1970;
}
}  // namespace

std::int64_t wall_clock_ticks() {
  FILETIME now{};
  // The coarse clock, as NTFS stamps files from it too.
  GetSystemTimeAsFileTime(&now);
  return ticks(now);
}

std::optional<std::int64_t> modified_ticks(const std::filesystem::path& file) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  return ticks(data.ftLastWriteTime);
}

}  // namespace q472
#endif
