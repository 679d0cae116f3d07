#pragma once
// One launcher at a time on one folder: the game's install folder for a sync, a
// product's folder for a product job. The lock lives in a lock file that the system
// lets go of when the launcher ends in any way. The headless modes stop at once when
// another launcher holds it; the window's workers wait for it on their own thread.
// A lock that cannot be taken at all stops the work as well: nothing that changes or
// starts from a folder runs without its lock.
#include <filesystem>
#include <string>
#include <tl/expected.hpp>

#include "core/progress.h"
#include "core/slot.h"
#include "platform/file_lock.h"

namespace q472 {

// The lock file of a game's install folder: in its data folder.
std::filesystem::path install_lock_file(const std::filesystem::path& install);

// "another launcher is working on {}: try again once it is done", with the folder.
std::string busy_text(const std::filesystem::path& folder);

// "cannot lock {folder}: its lock file {file} cannot be used ({why}); move it away and
// try again": a lock file that cannot be opened or locked (a folder in its place, a
// file nobody may read, a file system without locks).
std::string unlockable_text(const std::filesystem::path& folder, const std::filesystem::path& lock_file,
                            const std::string& why);

// Takes the lock without waiting. Held by another launcher: busy_text of `shown`; no
// lock to be had: unlockable_text, or "cannot lock {}: the folder of its lock file {}
// cannot be made ({})".
tl::expected<FileLock, std::string> lock_now(const std::filesystem::path& lock_file,
                                             const std::filesystem::path& shown);

// Takes the lock, waiting for as long as another launcher holds it; meanwhile the
// Progress says "Waiting for the other launcher working on {}…". Not taken: `stopped`
// when the stop flag was set during the wait, else `text` says why as lock_now does.
struct LockMissed {
  bool stopped = false;
  std::string text;
};
tl::expected<FileLock, LockMissed> lock_waiting(const std::filesystem::path& lock_file,
                                                const std::filesystem::path& shown, SharedProgress progress,
                                                const Flag& stop);

}  // namespace q472
