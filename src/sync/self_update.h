#pragma once
// The launcher replaces its own executable: fetched as "<name>.new", swapped in by
// renames with the running one kept as "<name>.old", which a later start deletes.
// update_launcher may run on any thread; one process-wide lock serialises it.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "core/progress.h"
#include "core/slot.h"
#include "records/records.h"
#include "net/http.h"

namespace q472 {

// true: the executable was replaced; false: nothing to do.
tl::expected<bool, std::string> update_launcher(const HttpAgent& agent, const std::string& blob_base,
                                                const std::string& token, const Entry& row,
                                                SharedProgress progress);
// The same for a given executable path (none: the system could not tell it); the
// launcher counts as installed when the marker .q472/launcher lies beside it.
tl::expected<bool, std::string> update_launcher_at(const std::optional<std::filesystem::path>& exe,
                                                   const HttpAgent& agent, const std::string& blob_base,
                                                   const std::string& token, const Entry& row,
                                                   SharedProgress progress);

// Swaps new_file into target's name; the previous file stays as old_path(target).
// On failure the target is as it was before and old_path(target) is absent. No moment
// leaves the name without a file where the system allows it (platform/replace_executable.h).
tl::expected<void, std::string> replace_file(const std::filesystem::path& target,
                                             const std::filesystem::path& new_file);
// The sibling "<name>.old" of a path's file.
std::filesystem::path old_path(const std::filesystem::path& path);
// The sibling "<name>.new" of a path's file, where a new executable is fetched.
std::filesystem::path new_path(const std::filesystem::path& path);
// Both self-updates' last step: replace_file of the executable by its fetched
// "<name>.new", which is removed as well when the swap fails.
tl::expected<void, std::string> swap_in_executable(const std::filesystem::path& exe,
                                                   const std::filesystem::path& fresh);

using LauncherUpdateSlot = Slot<std::optional<tl::expected<bool, std::string>>>;
// Thread body of the main screen's Update click. skip: the sync already replaced
// the executable. `exe` is a copy of own_exe_path() taken by the starter: the thread
// reads no cell of the process, which may be going away while it downloads. Whatever
// the update throws ends as its error text in the slot.
void update_launcher_thread(Entry row, std::string blob_base, std::string token, HttpAgent agent,
                            LauncherUpdateSlot result, bool skip, std::optional<std::filesystem::path> exe);
// update_launcher_thread around its work: `update`'s outcome, or what it throws as the
// error text, ends in the slot.
void run_launcher_update_worker(LauncherUpdateSlot& result,
                                const std::function<tl::expected<bool, std::string>()>& update);
// What the main screen's Update click runs on the window thread: starts
// update_launcher_thread with copies of what it reads (the executable's path included).
// When the system starts no thread, the slot holds the reason as the update's error
// instead. True when the update runs.
bool start_launcher_update(Entry row, std::string blob_base, std::string token, HttpAgent agent,
                           LauncherUpdateSlot result, bool skip);
// Thread body: deletes "<name>.old" of the given executable, waiting for the old
// process to let go of it (up to 20 tries, 0.5 s apart).
void remove_old_exe(std::filesystem::path exe);

}  // namespace q472
