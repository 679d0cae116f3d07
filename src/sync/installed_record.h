#pragma once
// The installed state a sync reads first and writes last (.q472/installed.json). The
// sync's thread only.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/records.h"
#include "sync/download.h"

namespace q472 {

// The last check: the first entry in list order whose file is not in place, or none.
// When the installed state is to be written, it goes to the disk while the files are
// checked, and takes its name only once the check has passed.
std::optional<std::size_t> check_and_record(const std::filesystem::path& install, const Manifest& manifest,
                                            const FileStamps& stamps, std::uint64_t workers, bool record);

// What the installed state holds for this sync, from one reading of it: its build
// (for the refusal of an older list) and, unless it was written from this very list (a
// re-check, which names nothing that left it and is neither parsed nor written again),
// the paths it listed: only those are needed, for what stands in the way now and for
// the removals at the end.
struct PreviousState {
  std::optional<std::int64_t> build;
  std::optional<std::vector<std::string>> paths;
  bool is_this_list = false;
};

PreviousState read_previous_state(const std::filesystem::path& install, const Manifest& manifest);

}  // namespace q472
