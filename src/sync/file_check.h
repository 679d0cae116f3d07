#pragma once
// Which listed files are in place: the look before the plan, and the last check once
// the workers have ended. Blocks until its own threads have ended.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "core/progress.h"
#include "core/slot.h"
#include "records/records.h"
#include "sync/download.h"

namespace q472 {

// Examines the first `count` entries on up to `workers` threads, each with its own
// hasher; the stamps land in list order whatever order the threads finish in.
// files_done counts the entries examined so far. False when the stop flag ended it;
// the text of what a thread threw when the look could not be finished.
tl::expected<bool, std::string> examine_entries(const std::filesystem::path& install, const std::vector<Entry>& files,
                                                std::size_t count, std::uint64_t workers, SharedProgress& progress,
                                                const Flag& stop, FileStamps& stamps);

// The last check, on up to `workers` threads: the first entry in list order whose
// file is not in place, or none.
std::optional<std::size_t> first_not_in_place(const std::filesystem::path& install, const std::vector<Entry>& files,
                                              const FileStamps& stamps, std::uint64_t workers);

}  // namespace q472
