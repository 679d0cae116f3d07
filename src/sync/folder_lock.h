#pragma once
// One launcher at a time on one folder: the game's install folder for a sync, a
// product's folder for a product job. The lock lives in a lock file that the system
// lets go of when the launcher ends in any way. The headless modes stop at once when
// another launcher holds it; the window's workers wait for it on their own thread.
#include <filesystem>
#include <optional>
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

// Takes the lock without waiting. Held by another launcher: busy_text of `shown`.
// None when the lock file cannot be made or this file system keeps no locks: the work
// then goes on without one (a folder it cannot write fails the work with its own text).
tl::expected<std::optional<FileLock>, std::string> lock_now(const std::filesystem::path& lock_file,
                                                            const std::filesystem::path& shown);

// Takes the lock, waiting for as long as another launcher holds it; meanwhile the
// Progress says "Waiting for the other launcher working on {}…". None as lock_now;
// LockStopped when the stop flag was set during the wait.
struct LockStopped {};
tl::expected<std::optional<FileLock>, LockStopped> lock_waiting(const std::filesystem::path& lock_file,
                                                                const std::filesystem::path& shown,
                                                                SharedProgress progress, const Flag& stop);

}  // namespace q472
