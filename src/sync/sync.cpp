// The sync: [SECTION] start and launcher row  [SECTION] check  [SECTION] plan
// [SECTION] fan-out  [SECTION] removals and the installed state
#include "sync/sync.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

#include "core/text.h"
#include "core/worker.h"
#include "platform/flush.h"
#include "platform/memory.h"
#include "sync/clear_the_way.h"
#include "sync/download.h"
#include "sync/file_check.h"
#include "sync/folder_lock.h"
#include "sync/installed_record.h"
#include "sync/older_list.h"
#include "sync/path_keys.h"
#include "sync/plan.h"
#include "sync/self_update.h"
#include "sync/temp_folder.h"

namespace fs = std::filesystem;

void run_sync(const HttpAgent& agent, const fs::path& install_dir, const Manifest& manifest,
              const std::string& blob_base, const std::string& token, const DownloadSettings& settings,
              SharedProgress progress, Flag stop) {
  // ---- [SECTION] start and launcher row
  // The caller's reading of the list has just freed its text, in this thread's heap,
  // which the workers (each with a heap of its own) cannot reuse: give it back first.
  give_back_free_memory();
  std::uint64_t total_bytes = 0;
  for (const Entry& e : manifest.files) total_bytes += e.size;
  update_progress(progress, [&](Progress& p) {
    p = Progress{};
    p.message = "Checking files";
    p.files_total = manifest.files.size();
    p.bytes_total = total_bytes;
  });
  auto fail = [&](std::string text) { update_progress(progress, [&](Progress& p) { p.error = std::move(text); }); };
  // Before anything is fetched or replaced, the launcher included.
  PreviousState previous = read_previous_state(install_dir, manifest);
  if (auto newer = refuse_older_list(manifest, previous.build); !newer) return fail(std::move(newer.error()));

  PathKeys listed;  // path_key of every listed path
  listed.reserve(manifest.files.size());
  for (const Entry& e : manifest.files) listed.push_back(path_key_of_text(e.path));
  std::sort(listed.begin(), listed.end());
  listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
  const fs::path temp_dir = choose_temp_dir(install_dir, listed);
  remove_leftovers(install_dir, temp_dir, listed);
  // The temporary folder goes with the sync, however it ends (only when empty).
  struct RemoveWhenEmpty {
    fs::path dir;
    ~RemoveWhenEmpty() {
      std::error_code ec;
      fs::remove(dir, ec);
    }
  } temp_dir_guard{temp_dir};

  if (manifest.launcher) {
    auto updated = update_launcher(agent, blob_base, token, *manifest.launcher, progress);
    if (updated && *updated) {
      update_progress(progress, [](Progress& p) {
        push_line(p, "the launcher updated to this build's: the new one starts next time");
        p.launcher_updated = true;
      });
    } else if (!updated) {
      update_progress(progress, [&](Progress& p) {
        push_line(p, fmt::format("the launcher's update: {} (this one goes on)", updated.error()));
      });
    }
  }

  // ---- [SECTION] check
  // The path rule holds the whole list back: entries are examined up to the first
  // path that breaks it, and the sync ends there.
  std::size_t usable = 0;
  while (usable < manifest.files.size() && list_path_ok(manifest.files[usable].path)) ++usable;
  // Per entry: its file's stamp when it was present, none when it is fetched.
  FileStamps stamps;
  const auto examined = examine_entries(install_dir, manifest.files, usable, settings.parallel, progress, stop, stamps);
  if (!examined) return fail(fmt::format("Download failed ({}). Try again.", examined.error()));
  if (!*examined) return fail("stopped");
  if (usable < manifest.files.size())
    return fail(fmt::format("a bad path in the manifest: {}", manifest.files[usable].path));
  std::vector<const Entry*> wanted;  // in list order
  for (std::size_t i = 0; i < manifest.files.size(); ++i)
    if (!stamps[i]) wanted.push_back(&manifest.files[i]);

  // ---- [SECTION] plan
  Plan plan = make_plan(manifest, wanted, settings);
  update_progress(progress, [&](Progress& p) {
    p.message = plan.files ? fmt::format("Downloading {} file(s)", plan.files) : std::string("Up to date");
    push_line(p, fmt::format("{} of {} file(s) to fetch ({:.1f} MB, {} request(s): {} pack(s))", plan.files,
                             manifest.files.size(), static_cast<double>(plan.bytes) / 1'000'000.0,
                             plan.jobs.size(), plan.packs));
    p.files_done = 0;
    p.files_total = plan.files;
    p.bytes_done = 0;
    p.bytes_total = plan.bytes;
  });

  {
    std::set<std::string> old_keys;
    if (previous.paths)
      for (const std::string& path : *previous.paths)
        if (list_path_ok(path)) old_keys.insert(path_key_of_text(path));
    if (auto text = clear_the_way(install_dir, wanted, old_keys, listed, progress)) return fail(std::move(*text));
  }

  // ---- [SECTION] fan-out
  // What only the check and the plan needed goes before the workers start: their
  // fetching is when the sync holds the most.
  PathKeys().swap(listed);
  std::vector<const Entry*>().swap(wanted);
  give_back_free_memory();  // their pages, amid the list's, go back to the system
  // A worker without a job of its own would only hold a stack and a heap.
  const std::uint64_t workers =
      std::clamp<std::uint64_t>(plan.jobs.size(), 1, std::max<std::uint64_t>(settings.parallel, 1));
  const bool fetches = !plan.jobs.empty();
  JobStack jobs(std::move(plan.jobs));
  ErrorSlot error;
  const PlacedStamps placed{manifest.files.data(), &stamps};
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto work = [&] {
    download_worker(agent, install_dir, temp_dir, blob_base, token, progress, stop, jobs, counter, error, placed);
  };
  // The workers report their own failures in the slot; this is only what escaped them.
  if (auto ran = run_on_threads(workers, work); !ran) error.replace(std::move(ran.error()));

  if (auto text = error.copy()) return fail(fmt::format("Download failed ({}). Try again.", *text));
  if (stop->load()) return fail("stopped");

  // ---- [SECTION] removals and the installed state
  if (previous.paths) {
    std::set<std::string_view> listed_text;
    for (const Entry& e : manifest.files) listed_text.insert(e.path);
    const SameFileGuard guard(install_dir, manifest);
    for (const std::string& old : *previous.paths) {
      if (listed_text.count(old) || !list_path_ok(old)) continue;
      if (guard.names_a_listed_file(old)) continue;
      std::error_code ec;
      const fs::path target = install_dir / utf8_path(old);
      // Folders are never removed.
      if (fs::is_directory(fs::symlink_status(target, ec))) continue;
      if (fs::remove(target, ec) && !ec)
        update_progress(progress, [&](Progress& p) { push_line(p, fmt::format("removed {}", old)); });
    }
    previous.paths.reset();
  }

  // What the workers wrote reaches the disk before the record that names it: after a
  // power cut the record never names a file whose bytes were still in memory.
  if (fetches) {
    if (auto flushed = flush_file_system(install_dir); !flushed)
      return fail(fmt::format("Download failed ({}: {}). Try again.", path_text(install_dir), flushed.error()));
  }

  // Success means every listed file is in place: one that a later download or a
  // removal overwrote (two spellings of one file, say) fails the sync.
  if (auto missing = check_and_record(install_dir, manifest, stamps, settings.parallel, !previous.is_this_list))
    return fail(fmt::format("Download failed ({}: not in place after the download). Try again.",
                            manifest.files[*missing].path));

  update_progress(progress, [&](Progress& p) {
    p.message = fmt::format("Ready: build {}", manifest.name);
    p.done = true;
  });
}

void sync_thread(HttpAgent agent, fs::path install_dir, Manifest manifest, std::string blob_base, std::string token,
                 DownloadSettings settings, SharedProgress progress, Flag stop) {
  std::thread([agent = std::move(agent), install_dir = std::move(install_dir), manifest = std::move(manifest),
               blob_base = std::move(blob_base), token = std::move(token), settings, progress = std::move(progress),
               stop = std::move(stop)]() mutable {
    try {
      // Another launcher on this folder: the window waits for it here, never on its
      // own thread, and says so.
      const auto lock = lock_waiting(install_lock_file(install_dir), install_dir, progress, stop);
      if (lock) {
        run_sync(agent, install_dir, manifest, blob_base, token, settings, progress, stop);
      } else {
        update_progress(progress, [](Progress& p) { p.error = "stopped"; });
      }
    } catch (const std::exception& e) {
      // A sync must end in one of its states, never hang the screen on "running".
      update_progress(progress, [&](Progress& p) {
        if (p.running()) p.error = fmt::format("Download failed ({}). Try again.", e.what());
      });
    } catch (...) {
      update_progress(progress, [](Progress& p) {
        if (p.running()) p.error = "Download failed (an internal error). Try again.";
      });
    }
  }).detach();
}
