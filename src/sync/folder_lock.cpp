#include "sync/folder_lock.h"

#include <fmt/format.h>

#include <system_error>

#include "core/files.h"
#include "core/text.h"

namespace q472 {

namespace fs = std::filesystem;

namespace {

void make_parent(const fs::path& lock_file) {
  std::error_code ec;
  if (lock_file.has_parent_path()) fs::create_directories(lock_file.parent_path(), ec);
}

}  // namespace

fs::path install_lock_file(const fs::path& install) { return data_dir(install) / "launcher.lock"; }

std::string busy_text(const fs::path& folder) {
  return fmt::format("another launcher is working on {}: try again once it is done", path_text(folder));
}

tl::expected<std::optional<FileLock>, std::string> lock_now(const fs::path& lock_file, const fs::path& shown) {
  make_parent(lock_file);
  auto got = try_lock_file(lock_file);
  if (!got) return std::optional<FileLock>();
  if (!*got) return tl::unexpected(busy_text(shown));
  return got;
}

tl::expected<std::optional<FileLock>, LockStopped> lock_waiting(const fs::path& lock_file, const fs::path& shown,
                                                                SharedProgress progress, const Flag& stop) {
  make_parent(lock_file);
  const std::string message = fmt::format("Waiting for the other launcher working on {}…", path_text(shown));
  auto got = wait_lock_file(lock_file, stop.get(), [&] {
    update_progress(progress, [&](Progress& p) { p.message = message; });
  });
  if (!got) return std::optional<FileLock>();
  if (!*got) return tl::unexpected(LockStopped{});
  return std::move(*got);
}

}  // namespace q472
