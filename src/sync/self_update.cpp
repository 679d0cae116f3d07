/*
 * Replaces the launcher's own executable. update_launcher_at checks that the executable lies in an
 * installed folder and differs from the list's hash. It then fetches the new file beside it as the
 * ".new" sibling, swaps it in with the running one kept as ".old", and leaves a launcher_updated
 * note in the data folder. One process-wide mutex makes updates run one at a time. The Update
 * click runs the same work on a thread through start_launcher_update, with the result or the error
 * text ending in a slot; remove_old_exe later deletes the ".old" file.
 */
#include "sync/self_update.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "config/config.h"
#include "core/files.h"
#include "core/text.h"
#include "core/worker.h"
#include "platform/atomic_file.h"
#include "platform/file_hash.h"
#include "platform/replace_executable.h"
#include "sync/download.h"

namespace q472 {

namespace fs = std::filesystem;

namespace {
// Serialises the launcher's own update across the whole process.
std::mutex& self_update_lock() {
  static std::mutex m;
  return m;
}

// The folder counts as installed only when something exists at the launcher marker in its data
// folder; a status error also counts as not installed.
std::optional<fs::path> installed_dir_of(const fs::path& exe) {
  if (!exe.has_parent_path()) return std::nullopt;
  const fs::path folder = exe.parent_path();
  std::error_code ec;
  auto st = fs::status(data_dir(folder) / "launcher", ec);
  if (ec || st.type() == fs::file_type::not_found) return std::nullopt;
  return folder;
}

// Appends the suffix to the whole file name, so an extension stays: "launcher.exe" gives
// "launcher.exe.old".
fs::path sibling(const fs::path& path, std::string_view suffix) {
  return path.parent_path() / utf8_path(path_text(path.filename()) + std::string(suffix));
}
}  // namespace

fs::path old_path(const fs::path& path) { return sibling(path, ".old"); }

fs::path new_path(const fs::path& path) { return sibling(path, ".new"); }

tl::expected<void, std::string> replace_file(const fs::path& target, const fs::path& new_file) {
  return replace_running_executable(target, new_file, old_path(target));
}

tl::expected<void, std::string> swap_in_executable(const fs::path& exe, const fs::path& fresh) {
  auto swapped = replace_file(exe, fresh);
  if (!swapped) {
    std::error_code ec;
    fs::remove(fresh, ec);  // leave no half-done update behind
  }
  return swapped;
}

tl::expected<bool, std::string> update_launcher_at(const std::optional<fs::path>& exe, const HttpAgent& agent,
                                                   const std::string& blob_base, const std::string& token,
                                                   const Entry& row, SharedProgress progress) {
  // No path, or no installed folder around it: nothing to do rather than an error.
  const std::optional<fs::path> installed = exe ? installed_dir_of(*exe) : std::nullopt;
  if (!installed) return false;
  // A row without a hash gives nothing to compare against or fetch by.
  if (row.sha256.empty()) return false;
  // Held through the download and the swap; a second update waits here, then finds the executable
  // already matching the hash and returns false.
  std::lock_guard lock(self_update_lock());
  if (!exe) return tl::unexpected(std::string("the launcher's own path"));
  std::error_code ec;
  // The swap keeps the running file under the ".old" name, so a leftover one from an earlier swap
  // is cleared first; any error here is ignored.
  fs::remove(old_path(*exe), ec);
  // An executable that already matches the hash needs nothing; one that cannot be hashed is
  // fetched anew.
  if (auto own = sha256_file(*exe); own && Sha256Digest(*own) == row.sha256) return false;

  const fs::path fresh = new_path(*exe);
  // A step of its own: the bar and its megabytes count this download alone, never
  // against the game's total.
  update_progress(progress, [&](Progress& p) {
    p.message = row.name.empty() ? std::string("Downloading the launcher")
                                 : fmt::format("Downloading the launcher {}", row.name);
    p.bytes_done = 0;
    p.bytes_total = row.size;
  });
  std::atomic<std::uint64_t> counter{0};
  if (auto r = fetch_blob(agent, blob_base, token, row.sha256, row.size, fresh, counter, progress); !r)
    return tl::unexpected(r.error());
  // A failed swap has already removed the fetched ".new" file, so only its error text remains to
  // report.
  if (auto r = swap_in_executable(*exe, fresh); !r) return tl::unexpected(r.error());
  (void)write_file_atomic(data_dir(*installed) / "launcher_updated", row.name);
  return true;
}

tl::expected<bool, std::string> update_launcher(const HttpAgent& agent, const std::string& blob_base,
                                                const std::string& token, const Entry& row,
                                                SharedProgress progress) {
  // A copy: the process's cell must not be borrowed across a download.
  const std::optional<fs::path> exe = own_exe_path();
  return update_launcher_at(exe, agent, blob_base, token, row, std::move(progress));
}

void run_launcher_update_worker(LauncherUpdateSlot& result,
                                const std::function<tl::expected<bool, std::string>()>& update) {
  // The update's outcome, or the text run_worker hands to its second callback, replaces the slot's
  // value.
  run_worker([&] { result.replace(update()); }, [&](const std::string& text) { result.replace(tl::unexpected(text)); });
}

void update_launcher_thread(Entry row, std::string blob_base, std::string token, HttpAgent agent,
                            LauncherUpdateSlot result, bool skip, std::optional<fs::path> exe) {
  run_launcher_update_worker(result, [&]() -> tl::expected<bool, std::string> {
    // The sync already replaced the executable: nothing to do, and the disk is not touched.
    if (skip) return false;
    return update_launcher_at(exe, agent, blob_base, token, row, SharedProgress());
  });
}

bool start_launcher_update(Entry row, std::string blob_base, std::string token, HttpAgent agent,
                           LauncherUpdateSlot result, bool skip) {
  // Kept for the failure callback, since result itself is moved into the thread's arguments.
  LauncherUpdateSlot own = result;
  // own_exe_path is read here, on the starting thread, and handed to the thread by value.
  return start_worker([own](const std::string& why) mutable { own.replace(tl::unexpected(why)); },
                      update_launcher_thread, std::move(row), std::move(blob_base), std::move(token),
                      std::move(agent), std::move(result), skip, own_exe_path());
}

void remove_old_exe(fs::path exe) {
  // A thread body: every exception stops here so none escapes the thread.
  try {
    const fs::path old = old_path(exe);
    // 20 tries with a 0.5 s sleep after each failure: about 10 s in all for the old process to let
    // go.
    for (int i = 0; i < 20; ++i) {
      std::error_code ec;
      // Nothing at the name, or a status error, ends the wait at once.
      if (!fs::exists(fs::symlink_status(old, ec))) return;
      if (fs::remove(old, ec) && !ec) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  } catch (...) {
  }
}

}  // namespace q472
