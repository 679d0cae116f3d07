// POSIX form of platform/file_time.h.
#include <sys/stat.h>
#include <time.h>

#include "platform/file_time.h"

namespace q472 {

namespace {
std::int64_t ticks(const timespec& t) {
  // Counts 100 ns ticks. For example, 2 s and 500 ns give 20,000,000 + 5 = 20,000,005; any part
  // below 100 ns is dropped.
  return static_cast<std::int64_t>(t.tv_sec) * 10'000'000 + static_cast<std::int64_t>(t.tv_nsec) / 100;
}
}  // namespace

std::int64_t wall_clock_ticks() {
  timespec now{};
#ifdef CLOCK_REALTIME_COARSE
  // The coarse clock reads faster at a lower resolution; if it fails, CLOCK_REALTIME is read
  // instead.
  if (clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0) return ticks(now);
#endif
  clock_gettime(CLOCK_REALTIME, &now);
  return ticks(now);
}

std::optional<std::int64_t> modified_ticks(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return ticks(st.st_mtim);
}

}  // namespace q472
