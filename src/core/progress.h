#pragma once
// The progress record of a long operation (the game's sync, a product job).
// Workers write it through update_progress; the window and the headless modes copy it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/slot.h"

namespace q472 {

struct Progress {
  std::string message;
  std::vector<std::string> lines;  // oldest first, never more than kMaxLines
  std::optional<std::string> error;
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  bool done = false;
  bool launcher_updated = false;

  static constexpr std::size_t kMaxLines = 200;
  bool running() const { return !done && !error; }
};

using SharedProgress = Slot<Progress>;

// Appends a line to a record the caller already holds locked; keeps the newest 200.
void push_line(Progress& p, std::string line);

// Applies a change under the record's lock; skipped when the lock is broken.
template <class F>
void update_progress(SharedProgress& shared, F&& change) {
  shared.update(std::forward<F>(change));
}

}  // namespace q472
