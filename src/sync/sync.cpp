// The sync as its phases: the start (the installed state, the temporary folder, the
// launcher row), the check, the plan, clearing the way, the fetch, the removals, and
// the last check with the record. A phase that fails gives the text the sync ends with.
#include "sync/sync.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <tl/expected.hpp>
#include <vector>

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

namespace q472 {

namespace fs = std::filesystem;

namespace {

// Threads that hash and look at the files: the check is work for the processor and the
// disk, not for the host, so it takes every core (up to 8) even where the downloads
// are fewer.
std::uint64_t check_threads(const DownloadSettings& settings) {
  const std::uint64_t cores = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  return std::max<std::uint64_t>(settings.parallel, cores);
}

// What every phase of one sync reads.
struct SyncInputs {
  const HttpAgent& agent;
  const fs::path& install;
  const Manifest& manifest;
  const std::string& blob_base;
  const std::string& token;
  const DownloadSettings& settings;
  SharedProgress& progress;
  const Flag& stop;
};

// A phase's outcome: nothing, or the text the sync ends with.
using Phase = tl::expected<void, std::string>;

std::string download_failed(std::string_view detail) { return fmt::format("Download failed ({}). Try again.", detail); }

void check_counts(Progress& p, const Manifest& manifest) {
  std::uint64_t total_bytes = 0;
  for (const Entry& e : manifest.files) total_bytes += e.size;
  p.message = "Checking files";
  p.files_done = 0;
  p.files_total = manifest.files.size();
  p.bytes_done = 0;
  p.bytes_total = total_bytes;
}

void announce_check(SharedProgress& progress, const Manifest& manifest) {
  update_progress(progress, [&](Progress& p) {
    p = Progress{};
    check_counts(p, manifest);
  });
}

// path_key of every listed path.
PathKeys listed_keys(const Manifest& manifest) {
  PathKeys listed;
  listed.reserve(manifest.files.size());
  for (const Entry& e : manifest.files) listed.push_back(path_key_of_text(e.path));
  std::sort(listed.begin(), listed.end());
  listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
  return listed;
}

// The launcher's own update never ends the sync: it only says how it went.
void update_launcher_row(const SyncInputs& in) {
  if (!in.manifest.launcher) return;
  auto updated = update_launcher(in.agent, in.blob_base, in.token, *in.manifest.launcher, in.progress);
  // The launcher's download counted on its own: the game's check starts its counts anew.
  update_progress(in.progress, [&](Progress& p) { check_counts(p, in.manifest); });
  if (updated && *updated) {
    update_progress(in.progress, [](Progress& p) {
      push_line(p, "the launcher updated to this build's: the new one starts next time");
      p.launcher_updated = true;
    });
  } else if (!updated) {
    update_progress(in.progress, [&](Progress& p) {
      push_line(p, fmt::format("the launcher's update: {} (this one goes on)", updated.error()));
    });
  }
}

// The entries whose files are not in place, in list order; `stamps` holds the others'.
// The path rule holds the whole list back: entries are examined up to the first path
// that breaks it, and the sync ends there.
tl::expected<std::vector<const Entry*>, std::string> check_files(const SyncInputs& in, FileStamps& stamps) {
  const std::vector<Entry>& files = in.manifest.files;
  std::size_t usable = 0;
  while (usable < files.size() && list_path_ok(files[usable].path)) ++usable;
  const auto examined =
      examine_entries(in.install, files, usable, check_threads(in.settings), in.progress, in.stop, stamps);
  if (!examined) return tl::unexpected(download_failed(examined.error()));
  if (!*examined) return tl::unexpected(std::string("stopped"));
  if (usable < files.size()) return tl::unexpected(fmt::format("a bad path in the manifest: {}", files[usable].path));
  std::vector<const Entry*> wanted;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (!stamps[i]) wanted.push_back(&files[i]);
  return wanted;
}

// The plan cannot fail: it only says what the fetch will take.
Plan plan_fetch(const SyncInputs& in, const std::vector<const Entry*>& wanted) {
  Plan plan = make_plan(in.manifest, wanted, in.settings);
  update_progress(in.progress, [&](Progress& p) {
    p.message = plan.files ? fmt::format("Downloading {} file(s)", plan.files) : std::string("Up to date");
    push_line(p, fmt::format("{} of {} file(s) to fetch ({:.1f} MB, {} request(s): {} pack(s))", plan.files,
                             in.manifest.files.size(), static_cast<double>(plan.bytes) / 1'000'000.0,
                             plan.jobs.size(), plan.packs));
    p.files_done = 0;
    p.files_total = plan.files;
    p.bytes_done = 0;
    p.bytes_total = plan.bytes;
  });
  return plan;
}

// The jobs on the download workers; the files they place are noted in `stamps`.
Phase fetch(const SyncInputs& in, const fs::path& temp_dir, std::vector<Job> planned, FileStamps& stamps,
            FlushList& flushes, LateStamps& late) {
  // A worker without a job of its own would only hold a stack and a heap.
  const std::uint64_t workers =
      std::clamp<std::uint64_t>(planned.size(), 1, std::max<std::uint64_t>(in.settings.parallel, 1));
  JobStack jobs(std::move(planned));
  ErrorSlot error;
  std::mutex placing;
  const PlacedStamps placed{in.manifest.files.data(), &stamps, &flushes, &late, &placing};
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto work = [&] {
    download_worker(in.agent, in.install, temp_dir, in.blob_base, in.token, in.progress, in.stop, jobs, counter, error,
                    placed);
  };
  // The workers report their own failures in the slot; this is only what escaped them.
  if (auto ran = run_on_threads(workers, work); !ran) error.replace(std::move(ran.error()));

  if (auto text = error.copy()) return tl::unexpected(download_failed(*text));
  if (in.stop->load()) return tl::unexpected(std::string("stopped"));
  return {};
}

// Success means every listed file is in place: one that a later download or a
// removal overwrote (two spellings of one file, say) fails the sync. The installed
// state is written (unless `record` is false) only once that holds, and the "update
// under way" marker goes only once the record is on the disk.
Phase verify_and_record(const SyncInputs& in, FileStamps& stamps, FlushList& flushes, LateStamps& late,
                        bool record) {
  // What the workers wrote reaches the disk before the record that names it: after a
  // power cut the record never names a file whose bytes were still in memory.
  if (auto flushed = flushes.finish(); !flushed) return tl::unexpected(download_failed(flushed.error()));
  late.apply(in.manifest.files.data(), stamps);
  const RecordOutcome recorded = check_and_record(in.install, in.manifest, stamps, check_threads(in.settings), record);
  if (recorded.missing)
    return tl::unexpected(
        download_failed(fmt::format("{}: not in place after the download", in.manifest.files[*recorded.missing].path)));
  // A record that did not reach the disk is no installed build: the marker stays.
  if (recorded.unrecorded) return tl::unexpected(download_failed(*recorded.unrecorded));
  if (auto cleared = clear_update_marker(in.install); !cleared) return tl::unexpected(download_failed(cleared.error()));
  return {};
}

}  // namespace

void run_sync(const HttpAgent& agent, const fs::path& install_dir, const Manifest& manifest,
              const std::string& blob_base, const std::string& token, const DownloadSettings& settings,
              SharedProgress progress, Flag stop) {
  // The caller's reading of the list has just freed its text, in this thread's heap,
  // which the workers (each with a heap of its own) cannot reuse: give it back first.
  give_back_free_memory();
  announce_check(progress, manifest);
  auto fail = [&](std::string text) { update_progress(progress, [&](Progress& p) { p.error = std::move(text); }); };
  const SyncInputs in{agent, install_dir, manifest, blob_base, token, settings, progress, stop};

  // Before anything is fetched or replaced, the launcher included.
  PreviousState previous = read_previous_state(install_dir, manifest);
  if (auto newer = refuse_older_list(manifest, previous.build); !newer) return fail(std::move(newer.error()));
  PathKeys listed = listed_keys(manifest);
  const SyncTempFolder temp(install_dir, listed);
  update_launcher_row(in);

  FileStamps stamps;  // per entry: its file's stamp when it is in place
  auto wanted = check_files(in, stamps);
  if (!wanted) return fail(std::move(wanted.error()));
  Plan plan = plan_fetch(in, *wanted);
  const auto* previous_paths = previous.paths ? &*previous.paths : nullptr;
  // From here on the folder may hold parts of two builds until the record names the
  // new one: a start without the update host must not take it for the installed build.
  if (!plan.jobs.empty() || !previous.is_this_list) {
    if (auto marked = mark_update_under_way(install_dir, manifest); !marked)
      return fail(download_failed(marked.error()));
  }
  if (auto cleared = clear_the_way(install_dir, *wanted, previous_paths, listed, progress); !cleared)
    return fail(std::move(cleared.error()));

  // What only the check and the plan needed goes before the workers start: their
  // fetching is when the sync holds the most.
  PathKeys().swap(listed);
  std::vector<const Entry*>().swap(*wanted);
  give_back_free_memory();  // their pages, amid the list's, go back to the system
  // Flushed while the workers go on; a sync that fetched nothing has nothing in it.
  // The flush writes into `late` until it ends: `late` goes after it.
  LateStamps late;
  FlushList flushes(install_dir);
  if (auto fetched = fetch(in, temp.path(), std::move(plan.jobs), stamps, flushes, late); !fetched)
    return fail(std::move(fetched.error()));

  if (previous.paths) remove_unlisted(install_dir, manifest, *previous.paths, progress);
  previous.paths.reset();
  if (auto recorded = verify_and_record(in, stamps, flushes, late, !previous.is_this_list); !recorded)
    return fail(std::move(recorded.error()));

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
        const std::string text = lock.error().stopped ? std::string("stopped") : lock.error().text;
        update_progress(progress, [&](Progress& p) { p.error = text; });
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

}  // namespace q472
