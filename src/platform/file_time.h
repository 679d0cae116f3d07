#pragma once
// The wall clock and file modification times on one scale, so the two can be compared:
// 100 ns ticks since 1970-01-01 UTC, cut toward the past. Any thread.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace q472 {

// Now, read from the clock the system stamps files with: on Linux the coarse real-time
// clock, on Windows the system time that NTFS uses. A file written after this call
// never carries an older time, which a read of the fine clock cannot promise (file
// times lag it by up to one clock tick).
std::int64_t wall_clock_ticks();

// The file's last-modification time; none when its metadata cannot be read.
std::optional<std::int64_t> modified_ticks(const std::filesystem::path& file);

}  // namespace q472
