/*
 * Keeps the newest kMaxLines lines by dropping the oldest once the list is full.
 */
#include "core/progress.h"

namespace q472 {

void push_line(Progress& p, std::string line) {
  const bool full = p.lines.size() >= Progress::kMaxLines;
  p.lines.push_back(std::move(line));
  if (full) p.lines.erase(p.lines.begin());
}

}  // namespace q472
