/*
 * Takes the install's lock file, either at once (lock_now) or by waiting for it (lock_waiting).
 * Both first try to make the lock file's folder, then try the lock even if that failed. If the
 * lock cannot be used, the folder failure is what the message names. A lock another launcher holds
 * gets busy_text.
 */
#include "sync/folder_lock.h"

#include <fmt/format.h>

#include <system_error>

#include "core/files.h"
#include "core/text.h"

namespace q472 {

namespace fs = std::filesystem;

namespace {

// The folder that could not be made says more than the lock file that is not there.
std::error_code make_parent(const fs::path& lock_file) {
  std::error_code ec;
  // A failure is kept rather than returned: the lock is still tried, and the error is used only if
  // the lock then cannot be used.
  if (lock_file.has_parent_path()) fs::create_directories(lock_file.parent_path(), ec);
  return ec;
}

// Where the lock file's folder could not be made, that is the reason and there is
// nothing in the way to move.
std::string refusal(const fs::path& shown, const fs::path& lock_file, const std::error_code& parent,
                    const std::string& opened) {
  // A folder that could not be made wins over the opener's own error text, since that is the
  // likelier cause.
  if (parent)
    return fmt::format("cannot lock {}: the folder of its lock file {} cannot be made ({})", path_text(shown),
                       path_text(lock_file), parent.message());
  return unlockable_text(shown, lock_file, opened);
}

}  // namespace

fs::path install_lock_file(const fs::path& install) { return data_dir(install) / "launcher.lock"; }

std::string busy_text(const fs::path& folder) {
  return fmt::format("another launcher is working on {}: try again once it is done", path_text(folder));
}

std::string unlockable_text(const fs::path& folder, const fs::path& lock_file, const std::string& why) {
  return fmt::format("cannot lock {}: its lock file {} cannot be used ({}); move it away and try again",
                     path_text(folder), path_text(lock_file), why);
}

tl::expected<FileLock, std::string> lock_now(const fs::path& lock_file, const fs::path& shown) {
  const std::error_code parent = make_parent(lock_file);
  auto got = try_lock_file(lock_file);
  // An error from try_lock_file means the lock file is unusable. An empty result means another
  // holder has it, and that gives busy_text.
  if (!got) return tl::unexpected(refusal(shown, lock_file, parent, got.error()));
  if (!*got) return tl::unexpected(busy_text(shown));
  return std::move(**got);
}

tl::expected<FileLock, LockMissed> lock_waiting(const fs::path& lock_file, const fs::path& shown,
                                                SharedProgress progress, const Flag& stop) {
  const std::error_code parent = make_parent(lock_file);
  const std::string message = fmt::format("Waiting for the other launcher working on {}…", path_text(shown));
  // The callback puts the waiting message into the progress each time wait_lock_file calls it.
  auto got = wait_lock_file(lock_file, stop.get(), [&] {
    update_progress(progress, [&](Progress& p) { p.message = message; });
  });
  if (!got) return tl::unexpected(LockMissed{false, refusal(shown, lock_file, parent, got.error())});
  // An empty result is a wait that ended without the lock and without an error. It is marked true
  // with no text, unlike the refusal above.
  if (!*got) return tl::unexpected(LockMissed{true, {}});
  return std::move(**got);
}

}  // namespace q472
