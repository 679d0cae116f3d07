#include "sync/file_check.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/hash.h"
#include "core/text.h"
#include "core/worker.h"
#include "platform/file_facts.h"
#include "platform/file_hash.h"
#include "sync/path_keys.h"

namespace q472 {

namespace fs = std::filesystem;

namespace {

using Stamps = FileStamps;

// When the entry's file is present: its modification time and number, so that the
// last check can tell that it has not changed since without hashing it again.
std::optional<FileFacts> entry_present(const fs::path& install, const Entry& e, FileHasher& hasher) {
  const fs::path p = install / utf8_path(e.path);
  const auto facts = file_facts(p);  // none for a folder or nothing at all
  if (!facts || facts->size != e.size) return std::nullopt;  // wrong length: no hashing
  auto digest = hasher.digest(p);
  if (!digest || *digest != e.sha256) return std::nullopt;
  return facts;
}

void note_present(Stamps& stamps, std::size_t i, const std::optional<FileFacts>& facts) {
  if (facts)
    stamps.set(i, facts->stamp, facts->id);
  else
    stamps.set(i, std::nullopt);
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

bool still_present(const fs::path& install, const Entry& e, std::optional<fs::file_time_type> stamp,
                   std::optional<FileHasher>& hasher) {
  if (stamp) {
    const auto facts = file_facts(install / utf8_path(e.path));
    if (facts && facts->size == e.size && facts->stamp == *stamp) return true;
  }
  if (!hasher) hasher.emplace();  // only a file without a known stamp is hashed
  return entry_present(install, e, *hasher).has_value();
}

}  // namespace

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
        if (!missing[i]) note_present(stamps, i, entry_present(install, files[i], *hasher));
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
      if (!missing[i]) note_present(stamps, i, entry_present(install, files[i], hasher));
      const std::uint64_t n = examined.fetch_add(1) + 1;
      update_progress(progress, [n](Progress& p) { p.files_done = std::max(p.files_done, n); });
    }
  }
  return !stop->load() || examined.load() == count;
}

namespace {

// Where an entry's file lies: its folder's part of the path and its name.
std::pair<std::string_view, std::string_view> folder_and_name(const std::string& path) {
  const std::size_t cut = path.find_last_of(kSystemSeparators);
  if (cut == std::string::npos) return {std::string_view(), std::string_view(path)};
  return {std::string_view(path).substr(0, cut), std::string_view(path).substr(cut + 1)};
}

// Entry indices grouped by folder (list order within each), and where each group starts.
struct FolderGroups {
  std::vector<std::uint32_t> order;
  std::vector<std::size_t> starts;  // one past the last group's end at the back
};

FolderGroups group_by_folder(const std::vector<Entry>& files) {
  FolderGroups g;
  g.order.resize(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) g.order[i] = static_cast<std::uint32_t>(i);
  std::stable_sort(g.order.begin(), g.order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return folder_and_name(files[a].path).first < folder_and_name(files[b].path).first;
  });
  for (std::size_t k = 0; k < g.order.size(); ++k)
    if (k == 0 || folder_and_name(files[g.order[k]].path).first != folder_and_name(files[g.order[k - 1]].path).first)
      g.starts.push_back(k);
  g.starts.push_back(g.order.size());
  return g;
}

}  // namespace

std::optional<std::size_t> first_not_in_place(const fs::path& install, const std::vector<Entry>& files,
                                              const Stamps& stamps, std::uint64_t workers) {
  const std::size_t count = files.size();
  // A folder's listing tells every file in it its number in one pass: a file whose
  // name still names the number it was found or placed with is the same file, which
  // nothing has replaced since (every download lands as a new file under its name);
  // one under another number is hashed; any other is looked at on its own.
  const FolderGroups groups = group_by_folder(files);
  const std::size_t group_count = groups.starts.size() - 1;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> first{count};  // the first entry found not in place
  std::atomic<bool> whole{true};          // false when a thread gave up on its folder
  auto work = [&] {
    try {
      std::optional<FileHasher> hasher;
      for (;;) {
        const std::size_t g = next.fetch_add(1);
        if (g >= group_count) return;
        std::optional<FolderIds> ids;
        bool listed = false;
        for (std::size_t k = groups.starts[g]; k < groups.starts[g + 1]; ++k) {
          const std::size_t i = groups.order[k];
          if (i >= first.load()) break;  // list order within the group: the rest come later still
          if (stamps.id(i) && stamps[i]) {
            if (!listed) {
              const auto folder = folder_and_name(files[i].path).first;
              ids = folder_file_ids(folder.empty() ? install : install / utf8_path(std::string(folder)));
              listed = true;
            }
            if (ids) {
              const auto it = ids->find(std::string(folder_and_name(files[i].path).second));
              if (it != ids->end() && it->second == stamps.id(i)) continue;
              // Another file under its name: its stamp may be the same clock tick's, so
              // only its bytes tell.
              if (it != ids->end()) {
                if (still_present(install, files[i], std::nullopt, hasher)) continue;
                for (std::size_t seen = first.load(); i < seen && !first.compare_exchange_weak(seen, i);) {
                }
                break;
              }
            }
          }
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
  // A thread that threw anything else gave up on its folder as well.
  if (!run_on_threads(std::min<std::uint64_t>(std::max<std::uint64_t>(workers, 1), group_count), work))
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

}  // namespace q472
