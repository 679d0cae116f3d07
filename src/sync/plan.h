#pragma once
// What the sync fetches: each wanted file alone, or the packs worth fetching whole.
#include <cstdint>
#include <vector>

#include "config/config.h"
#include "records/records.h"
#include "sync/download.h"

namespace q472 {

struct Plan {
  std::vector<Job> jobs;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t packs = 0;
};

Plan make_plan(const Manifest& m, const std::vector<const Entry*>& wanted, const DownloadSettings& s);

}  // namespace q472
