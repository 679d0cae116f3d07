#pragma once
// The installed state a sync reads first and writes last (.q472/installed.json). The
// sync's thread only.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>
#include <tl/expected.hpp>

#include "records/records.h"
#include "sync/download.h"

namespace q472 {

// The last check and the record: `missing` is the first entry in list order whose file
// is not in place. When the installed state is to be written, it goes to the disk
// while the files are checked, and takes its name only once the check has passed;
// `unrecorded` is the file system's text when it could not be written or flushed.
struct RecordOutcome {
  std::optional<std::size_t> missing;
  std::optional<std::string> unrecorded;
};
RecordOutcome check_and_record(const std::filesystem::path& install, const Manifest& manifest,
                               const FileStamps& stamps, std::uint64_t workers, bool record);

// The "update under way" marker (.q472/update-under-way): written and flushed before a
// sync changes the first file of the game, removed only once the record of the new
// build is on the disk. Found at a start, it says the last update did not finish: the
// folder may hold a mix of two builds, and the installed build is not to be started.
std::filesystem::path update_marker_file(const std::filesystem::path& install);
bool update_unfinished(const std::filesystem::path& install);
// The text a launcher shows while the marker is there.
inline constexpr const char* kUnfinishedUpdateText =
    "The last update did not finish: the game needs the update host to finish it before it can start";
// Both give the file system's text, with the marker's path, on failure.
tl::expected<void, std::string> mark_update_under_way(const std::filesystem::path& install, const Manifest& manifest);
tl::expected<void, std::string> clear_update_marker(const std::filesystem::path& install);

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
