/*
 * Holds at most one crash report across threads: the first set stores it and later sets are
 * dropped, even after a take empties the cell.
 */
#include <mutex>
#include <utility>

#include "crash/report.h"

namespace q472 {

namespace {
std::mutex cell_mutex;
std::optional<CrashReport> cell;
bool written = false;
}  // namespace

void set_pending_crash(CrashReport report) {
  std::lock_guard lock(cell_mutex);
  if (written) return;
  written = true;
  cell = std::move(report);
}

std::optional<CrashReport> take_pending_crash() {
  std::lock_guard lock(cell_mutex);
  return std::exchange(cell, std::nullopt);
}

}  // namespace q472
