#include "sync/clear_the_way.h"

#include <fmt/format.h>

#include <map>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "core/text.h"
#include "platform/os.h"

namespace q472 {

namespace fs = std::filesystem;

namespace {

std::string in_the_way(const std::string& path) {
  return fmt::format("{}: stands in the way of this build's files; move it away and try again", path);
}

// Paths of the new list that may name the same file as `old`: another spelling of
// the same path, or on a file system that ignores letter case another case.
class SameFileGuard {
 public:
  SameFileGuard(const fs::path& install, const Manifest& m);
  bool names_a_listed_file(const std::string& old) const;

 private:
  fs::path install_;
  std::map<std::string, std::vector<std::string>> by_lower_;
};

SameFileGuard::SameFileGuard(const fs::path& install, const Manifest& m) : install_(install) {
  for (const Entry& e : m.files) by_lower_[to_lower_ascii(list_path_key(e.path))].push_back(e.path);
}

bool SameFileGuard::names_a_listed_file(const std::string& old) const {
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

}  // namespace

tl::expected<void, std::string> clear_the_way(const fs::path& install, const std::vector<const Entry*>& wanted,
                                              const std::vector<std::string>* previous_paths, const PathKeys& listed,
                                              SharedProgress& progress) {
  std::set<std::string> old_keys;
  if (previous_paths)
    for (const std::string& path : *previous_paths)
      if (list_path_ok(path)) old_keys.insert(path_key_of_text(path));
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
        if (!owned(path_key(rel))) return tl::unexpected(in_the_way(shown));
        if (!fs::remove(at, ec) || ec) return tl::unexpected(not_removed(shown, ec));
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
        if (!owned(path_key(inner))) return tl::unexpected(in_the_way(inner.generic_string()));
        files.emplace_back(it->path(), inner.generic_string());
      }
      if (ec) return tl::unexpected(not_removed(shown, ec));
      through.clear();
      for (const auto& [file, file_shown] : files) {
        if (!fs::remove(file, ec) || ec) return tl::unexpected(not_removed(file_shown, ec));
        removed(file_shown);
      }
      fs::remove_all(at, ec);  // only empty folders are left in it
      if (ec) return tl::unexpected(not_removed(shown, ec));
    }
  }
  return {};
}

void remove_unlisted(const fs::path& install, const Manifest& manifest, const std::vector<std::string>& previous_paths,
                     SharedProgress& progress) {
  std::set<std::string_view> listed_text;
  for (const Entry& e : manifest.files) listed_text.insert(e.path);
  const SameFileGuard guard(install, manifest);
  for (const std::string& old : previous_paths) {
    if (listed_text.count(old) || !list_path_ok(old)) continue;
    if (guard.names_a_listed_file(old)) continue;
    std::error_code ec;
    const fs::path target = install / utf8_path(old);
    // Folders are never removed.
    if (fs::is_directory(fs::symlink_status(target, ec))) continue;
    if (fs::remove(target, ec) && !ec)
      update_progress(progress, [&](Progress& p) { push_line(p, fmt::format("removed {}", old)); });
  }
}

}  // namespace q472
