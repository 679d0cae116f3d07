// The sync: [SECTION] start and launcher row  [SECTION] check  [SECTION] plan
// [SECTION] fan-out  [SECTION] removals and the installed state
#include "sync/sync.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>


#include "core/files.h"
#include "core/text.h"
#include "core/worker.h"
#include "platform/atomic_file.h"
#include "platform/file_facts.h"
#include "platform/file_hash.h"
#include "platform/flush.h"
#include "platform/memory.h"
#include "platform/os.h"
#include "platform/plain_file.h"
#include "sync/download.h"
#include "sync/folder_lock.h"
#include "sync/older_list.h"
#include "sync/self_update.h"

namespace fs = std::filesystem;

namespace {

// When the entry's file is present: its modification time, so that the last check
// can tell that it has not changed since without hashing it again.
std::optional<fs::file_time_type> entry_present(const fs::path& install, const Entry& e, FileHasher& hasher) {
  const fs::path p = install / utf8_path(e.path);
  const auto facts = file_facts(p);  // none for a folder or nothing at all
  if (!facts || facts->size != e.size) return std::nullopt;  // wrong length: no hashing
  auto digest = hasher.digest(p);
  if (!digest || *digest != e.sha256) return std::nullopt;
  return facts->stamp;
}

using Stamps = FileStamps;

// The separators of this system's file system, and the parts of a relative path text
// as it splits them (empty and "." parts left out), each handed to `part` in order.
#ifdef _WIN32
constexpr std::string_view kSystemSeparators = "/\\";
#else
constexpr std::string_view kSystemSeparators = "/";
#endif
template <class Part>
void for_each_part(std::string_view path, std::string_view separators, Part&& part) {
  for (;;) {
    const std::size_t cut = path.find_first_of(separators);
    const std::string_view comp = path.substr(0, cut);
    if (!comp.empty() && comp != ".") part(comp);
    if (cut == std::string_view::npos) return;
    path.remove_prefix(cut + 1);
  }
}

// The parts of a path text split at any of `separators`, joined by "/".
std::string joined_parts(std::string_view path, std::string_view separators) {
  std::string key;
  key.reserve(path.size());
  for_each_part(path, separators, [&](std::string_view comp) {
    if (!key.empty()) key += '/';
    key += comp;
  });
  return key;
}

// Marks the first `count` entries whose folder is not there at all: their files are
// missing without a look of their own, so a fresh install asks about each folder
// once instead of each file. Gives up (marking nothing more) when the entries have
// too many folders for that to pay.
std::vector<char> in_missing_folders(const fs::path& install, const std::vector<Entry>& files, std::size_t count) {
  std::vector<char> missing(count, 0);
  std::unordered_map<std::string_view, bool> folder_missing;
  const std::size_t most_folders = 64 + count / 16;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view path = files[i].path;
    const std::size_t cut = path.find_last_of(kSystemSeparators);
    if (cut == std::string_view::npos) continue;  // in the install folder itself
    const std::string_view folder = path.substr(0, cut);
    auto it = folder_missing.find(folder);
    if (it == folder_missing.end()) {
      if (folder_missing.size() >= most_folders) break;
      std::error_code ec;
      const auto st = fs::status(install / utf8_path(folder), ec);
      // Nothing there, or no folder: any other failure leaves the files to their own look.
      const bool gone = ec ? ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory
                           : !fs::is_directory(st);
      it = folder_missing.emplace(folder, gone).first;
    }
    missing[i] = it->second;
  }
  return missing;
}

// Examines the first `count` entries on up to `workers` threads, each with its own
// hasher; the stamps land in list order whatever order the threads finish in.
// files_done counts the entries examined so far. False when the stop flag ended it;
// the text of what a thread threw when the look could not be finished.
tl::expected<bool, std::string> examine_entries(const fs::path& install, const std::vector<Entry>& files,
                                                std::size_t count, std::uint64_t workers, SharedProgress& progress,
                                                const Flag& stop, Stamps& stamps) {
  stamps.reset(files.size());
  const std::vector<char> missing = in_missing_folders(install, files, count);
  const auto to_look_at = static_cast<std::size_t>(std::count(missing.begin(), missing.end(), 0));
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> examined{0};
  auto work = [&] {
    std::optional<FileHasher> hasher;
    try {
      hasher.emplace();
    } catch (const std::exception&) {
      // Without a hasher of its own this thread leaves the entries to the others.
      return;
    }
    for (;;) {
      if (stop->load()) return;
      const std::size_t i = next.fetch_add(1);
      if (i >= count) return;
      try {
        if (!missing[i]) stamps.set(i, entry_present(install, files[i], *hasher));
      } catch (const std::exception&) {
        stamps.set(i, std::nullopt);  // what cannot be examined is fetched
      }
      const std::uint64_t n = examined.fetch_add(1) + 1;
      update_progress(progress, [n](Progress& p) { p.files_done = std::max(p.files_done, n); });
    }
  };
  if (auto ran = run_on_threads(std::min<std::uint64_t>(std::max<std::uint64_t>(workers, 1), to_look_at), work);
      !ran)
    return tl::unexpected(std::move(ran.error()));
  // This thread's hasher may have failed too: whatever no one took is examined here.
  if (!stop->load() && next.load() < count) {
    FileHasher hasher;
    for (std::size_t i = next.exchange(count); i < count; ++i) {
      if (stop->load()) return false;
      if (!missing[i]) stamps.set(i, entry_present(install, files[i], hasher));
      const std::uint64_t n = examined.fetch_add(1) + 1;
      update_progress(progress, [n](Progress& p) { p.files_done = std::max(p.files_done, n); });
    }
  }
  return !stop->load() || examined.load() == count;
}

bool still_present(const fs::path& install, const Entry& e, std::optional<fs::file_time_type> stamp,
                   std::optional<FileHasher>& hasher) {
  if (stamp) {
    const auto facts = file_facts(install / utf8_path(e.path));
    if (facts && facts->size == e.size && facts->stamp == *stamp) return true;
  }
  if (!hasher) hasher.emplace();  // only a file without a known stamp is hashed
  return entry_present(install, e, *hasher).has_value();
}

// The last check, on up to `workers` threads: the first entry in list order whose
// file is not in place, or none.
std::optional<std::size_t> first_not_in_place(const fs::path& install, const std::vector<Entry>& files,
                                              const Stamps& stamps, std::uint64_t workers) {
  constexpr std::size_t kBatch = 256;
  const std::size_t count = files.size();
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> first{count};  // the first entry found not in place
  std::atomic<bool> whole{true};          // false when a thread gave up on its batch
  auto work = [&] {
    try {
      std::optional<FileHasher> hasher;
      for (;;) {
        const std::size_t from = next.fetch_add(kBatch);
        if (from >= count) return;
        for (std::size_t i = from; i < std::min(from + kBatch, count) && i < first.load(); ++i) {
          if (still_present(install, files[i], stamps[i], hasher)) continue;
          for (std::size_t seen = first.load(); i < seen && !first.compare_exchange_weak(seen, i);) {
          }
          break;
        }
      }
    } catch (const std::exception&) {
      whole = false;
    }
  };
  // A thread that threw anything else gave up on its batch as well.
  if (!run_on_threads(std::min<std::uint64_t>(std::max<std::uint64_t>(workers, 1), (count + kBatch - 1) / kBatch),
                      work))
    whole = false;
  if (!whole) {
    // A thread could not go on: the whole list once more, here, as one.
    std::optional<FileHasher> hasher;
    for (std::size_t i = 0; i < count; ++i)
      if (!still_present(install, files[i], stamps[i], hasher)) return i;
    return std::nullopt;
  }
  if (first.load() < count) return first.load();
  return std::nullopt;
}

// A path's components as this system's file system splits them, joined by "/";
// folded to lower case where file names ignore it.
std::string path_key(const fs::path& rel) {
  std::string key;
  for (const fs::path& comp : rel) {
    if (comp.empty() || comp == ".") continue;
    if (!key.empty()) key += '/';
    key += path_text(comp);
  }
  return file_names_ignore_case() ? to_lower_ascii(key) : key;
}

// path_key of a list path given as text: the same key, without making a path object
// of it where the text alone tells the parts (a relative path on a system whose only
// separator is "/"), which counts for a list of many files.
std::string path_key_of_text(std::string_view text) {
#ifndef _WIN32
  if (!file_names_ignore_case() && !text.starts_with('/')) return joined_parts(text, kSystemSeparators);
#endif
  return path_key(utf8_path(text));
}

// Path keys sorted and without repeats: the look-ups of a set at a third of its
// memory, which counts for a list of many files.
using PathKeys = std::vector<std::string>;

bool has_key(const PathKeys& keys, const std::string& key) { return std::binary_search(keys.begin(), keys.end(), key); }

// The sync's temporary folder: .q472/tmp, or tmp1, tmp2... when the list itself
// names something inside that folder.
fs::path choose_temp_dir(const fs::path& install, const PathKeys& listed) {
  for (int i = 0;; ++i) {
    const std::string name = i ? fmt::format("tmp{}", i) : std::string("tmp");
    const std::string key = path_key(fs::path(".q472") / name);
    auto it = std::lower_bound(listed.begin(), listed.end(), key);
    const bool used = it != listed.end() && (*it == key || it->starts_with(key + "/"));
    if (!used) return data_dir(install) / name;
  }
}

// Temporary files of a sync that was cut short: its own names in its temporary
// folder, and pack files that syncs once left in the data folder itself.
void remove_leftovers(const fs::path& install, const fs::path& temp_dir, const PathKeys& listed) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(temp_dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!is_sync_temp_name(it->path().filename())) continue;
    std::error_code kind_ec, rm;
    const auto kind = it->symlink_status(kind_ec);
    if (fs::is_regular_file(kind))
      fs::remove(it->path(), rm);
    else if (fs::is_directory(kind))
      fs::remove_all(it->path(), rm);  // a pack's entries on their way
  }
  ec.clear();
  for (auto it = fs::directory_iterator(data_dir(install), ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = path_text(it->path().filename());
    std::error_code kind_ec;
    if (!name.starts_with("pack-") || !name.ends_with(".part") || !it->is_regular_file(kind_ec)) continue;
    if (has_key(listed, path_key(fs::path(".q472") / it->path().filename()))) continue;
    std::error_code rm;
    fs::remove(it->path(), rm);
  }
}

std::string in_the_way(const std::string& path) {
  return fmt::format("{}: stands in the way of this build's files; move it away and try again", path);
}

// Makes room for the wanted files where the previous build left something of the
// other kind: a file where a folder must go, or a folder where a file must go. Only
// what the previous list named (and the new one does not) is removed; anything else
// in the way ends the sync with a text that names it. Gives that text, or nothing.
std::optional<std::string> clear_the_way(const fs::path& install, const std::vector<const Entry*>& wanted,
                                         const std::set<std::string>& old_keys, const PathKeys& listed,
                                         SharedProgress& progress) {
  auto owned = [&](const std::string& key) { return old_keys.count(key) && !has_key(listed, key); };
  auto removed = [&](const std::string& shown) {
    update_progress(progress, [&](Progress& p) { push_line(p, fmt::format("removed {}", shown)); });
  };
  auto not_removed = [](const std::string& shown, const std::error_code& ec) {
    return fmt::format("{}: stands in the way of this build's files and could not be removed ({})", shown,
                       ec.message());
  };
  // What stands at the folders on the way, as seen so far: a folder (or a link to
  // one) to go through, or nothing, which ends the look. Many files share few folders,
  // so each is asked about once; a removal makes the answers stale.
  std::unordered_map<std::string, bool> through;
  for (const Entry* wanted_entry : wanted) {
    // The list's paths are relative with no drive: split as text, the folders on the
    // way are looked up in `through` before any path object is made.
    std::vector<std::string_view> comps;
    for_each_part(wanted_entry->path, kSystemSeparators, [&](std::string_view comp) { comps.push_back(comp); });
    std::string shown;
    for (std::size_t i = 0; i < comps.size(); ++i) {
      if (!shown.empty()) shown += '/';
      shown += comps[i];
      const bool folder_on_the_way = i + 1 < comps.size();
      if (folder_on_the_way) {
        if (auto seen = through.find(shown); seen != through.end()) {
          if (seen->second) continue;
          break;
        }
      }
      const fs::path rel = utf8_path(shown);
      const fs::path at = install / rel;
      std::error_code ec;
      const auto st = fs::symlink_status(at, ec);
      if (ec || !fs::exists(st)) {  // nothing here, so nothing further down
        if (folder_on_the_way) through.emplace(shown, false);
        break;
      }
      if (folder_on_the_way) {
        if (fs::is_directory(fs::status(at, ec))) {  // a folder, or a link to one
          through.emplace(shown, true);
          continue;
        }
        if (!owned(path_key(rel))) return in_the_way(shown);
        if (!fs::remove(at, ec) || ec) return not_removed(shown, ec);
        removed(shown);
        through.clear();
        break;
      }
      if (!fs::is_directory(st)) break;  // a file: the download replaces it
      // A folder where the file goes: it may go only when it holds nothing but files
      // of the previous build.
      std::vector<std::pair<fs::path, std::string>> files;
      for (auto it = fs::recursive_directory_iterator(at, ec); !ec && it != fs::recursive_directory_iterator();
           it.increment(ec)) {
        std::error_code kind_ec;
        if (it->is_directory(kind_ec) && !it->is_symlink(kind_ec)) continue;
        const fs::path inner = rel / it->path().lexically_relative(at);
        if (!owned(path_key(inner))) return in_the_way(inner.generic_string());
        files.emplace_back(it->path(), inner.generic_string());
      }
      if (ec) return not_removed(shown, ec);
      through.clear();
      for (const auto& [file, file_shown] : files) {
        if (!fs::remove(file, ec) || ec) return not_removed(file_shown, ec);
        removed(file_shown);
      }
      fs::remove_all(at, ec);  // only empty folders are left in it
      if (ec) return not_removed(shown, ec);
    }
  }
  return std::nullopt;
}

struct Plan {
  std::vector<Job> jobs;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t packs = 0;
};

Plan make_plan(const Manifest& m, const std::vector<const Entry*>& wanted, const DownloadSettings& s) {
  Plan plan;
  plan.files = wanted.size();
  std::map<std::uint64_t, std::vector<const Entry*>> by_pack;
  for (const Entry* e : wanted) {
    if (e->pack && *e->pack < m.packs.size())
      by_pack[*e->pack].push_back(e);
    else
      plan.jobs.push_back(Job::file(*e));
  }
  for (auto& [index, entries] : by_pack) {
    const Pack& pack = m.packs[index];
    const std::uint64_t n = entries.size();
    const std::uint64_t b = std::accumulate(entries.begin(), entries.end(), std::uint64_t{0},
                                            [](std::uint64_t a, const Entry* e) { return a + e->size; });
    if (n >= s.fetch_n || static_cast<double>(b) >= static_cast<double>(pack.size) * s.fetch_share) {
      plan.jobs.push_back(Job::pack(pack.sha256.hex(), pack.size, std::move(entries)));
      ++plan.packs;
    } else {
      for (const Entry* e : entries) plan.jobs.push_back(Job::file(*e));
    }
  }
  // Workers pop from the end: the largest job goes first, and among equal sizes the
  // one planned later.
  std::stable_sort(plan.jobs.begin(), plan.jobs.end(),
                   [](const Job& a, const Job& b) { return a.job_size() < b.job_size(); });
  for (const Job& j : plan.jobs) plan.bytes += j.job_size();
  return plan;
}

// A list path's components joined by "/": the spellings a//b, a/./b and a\\b of one
// file give one key (a backslash separates on the platform the lists are made for).
std::string list_path_key(std::string_view path) { return joined_parts(path, "/\\"); }

// Paths of the new list that may name the same file as `old`: another spelling of
// the same path, or on a file system that ignores letter case another case.
class SameFileGuard {
 public:
  SameFileGuard(const fs::path& install, const Manifest& m) : install_(install) {
    for (const Entry& e : m.files) by_lower_[to_lower_ascii(list_path_key(e.path))].push_back(e.path);
  }
  bool names_a_listed_file(const std::string& old) const {
    auto it = by_lower_.find(to_lower_ascii(list_path_key(old)));
    if (it == by_lower_.end()) return false;
    for (const std::string& p : it->second)
      if (list_path_key(p) == list_path_key(old)) return true;
    if (file_names_ignore_case()) return true;
    // A folder that ignores case on a system that does not (e.g. a case-folded
    // folder): ask the file system whether the two names are one file.
    for (const std::string& p : it->second) {
      std::error_code ec;
      if (fs::equivalent(install_ / utf8_path(old), install_ / utf8_path(p), ec) && !ec) return true;
    }
    return false;
  }

 private:
  fs::path install_;
  std::map<std::string, std::vector<std::string>> by_lower_;
};

// Writes installed.json whole or not at all, so a crash never leaves half a record;
// in pieces as it is made, so the list's text is never held whole beside the list.
// Once its bytes are on the disk, `keep` (when given) decides whether it takes its name.
void write_installed(const fs::path& install, const Manifest& manifest, const std::function<bool()>& keep) {
  (void)write_file_atomic(data_dir(install) / "installed.json", [&](std::FILE* out) {
    std::error_code failed;
    write_manifest_json_pieces(manifest, [&](std::string_view piece) {
      if (!failed && std::fwrite(piece.data(), 1, piece.size(), out) != piece.size())
        failed = std::error_code(errno, std::generic_category());
    });
    if (!keep) return failed;
    if (!failed) failed = flush_file(out);
    if (!keep()) return std::make_error_code(std::errc::operation_canceled);
    return failed;
  });
}

// The last check: the first entry in list order whose file is not in place, or none.
// When the installed state is to be written, it goes to the disk while the files are
// checked, and takes its name only once the check has passed.
std::optional<std::size_t> check_and_record(const fs::path& install, const Manifest& manifest, const Stamps& stamps,
                                            std::uint64_t workers, bool record) {
  auto check = [&] { return first_not_in_place(install, manifest.files, stamps, workers); };
  std::error_code ec;
  fs::create_directories(data_dir(install), ec);
  if (!record) return check();
  std::optional<std::size_t> missing;
  std::exception_ptr check_error;
  std::thread checker;
  try {
    checker = std::thread([&] {
      try {
        missing = check();
      } catch (...) {
        check_error = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    // No thread for it: the check first, then the record.
    if ((missing = check())) return missing;
    write_installed(install, manifest, nullptr);
    return std::nullopt;
  }
  try {
    write_installed(install, manifest, [&] {
      checker.join();
      return !check_error && !missing;
    });
  } catch (...) {
    if (checker.joinable()) checker.join();
    throw;
  }
  if (checker.joinable()) checker.join();  // the write ended before it asked
  if (check_error) std::rethrow_exception(check_error);
  return missing;
}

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

PreviousState read_previous_state(const fs::path& install, const Manifest& manifest) {
  PreviousState out;
  const auto text = read_plain_file(data_dir(install) / "installed.json", kInstalledFileLimit);
  if (!text) return out;
  // Compared piece by piece as it is written: the list's text is never made whole.
  std::size_t at = 0;
  out.is_this_list = true;
  write_manifest_json_pieces(manifest, [&](std::string_view piece) {
    const std::string_view have = std::string_view(*text).substr(std::min(at, text->size()), piece.size());
    if (have != piece) out.is_this_list = false;
    at += piece.size();
  });
  out.is_this_list = out.is_this_list && at == text->size();
  if (out.is_this_list) {
    out.build = manifest.build;
    return out;
  }
  if (auto previous = read_manifest_json(*text)) {
    out.build = previous->build;
    out.paths.emplace();
    out.paths->reserve(previous->files.size());
    for (Entry& e : previous->files) out.paths->push_back(std::move(e.path));
  }
  return out;
}

}  // namespace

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
  Stamps stamps;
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
