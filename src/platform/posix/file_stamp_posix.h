#pragma once
// A modification time from stat, on the scale of std::filesystem's clock.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

namespace q472 {

inline std::filesystem::file_time_type stamp_from(const timespec& ts) {
  using namespace std::chrono;
  return file_clock::from_sys(
      system_clock::time_point(duration_cast<system_clock::duration>(seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec))));
}

}  // namespace q472
