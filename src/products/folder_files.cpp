// Index: [records] [place and list] [carry-over and swap]
#include "products/folder_files.h"

#include <fmt/format.h>

#include <set>
#include <system_error>

#include "core/files.h"
#include "core/text.h"
#include "platform/atomic_file.h"
#include "platform/plain_file.h"
#include "products/product_record.h"
#include "products/work_folders.h"
#include "records/records.h"

namespace q472 {

namespace fs = std::filesystem;

// ---- [records]

std::string fs_error(const fs::path& path, const std::error_code& ec) {
  return fmt::format("{}: {}", path_text(path), ec.message());
}

tl::expected<void, std::string> write_text_file(const fs::path& path, std::string_view bytes) {
  if (auto ec = write_file_atomic(path, bytes)) return tl::unexpected(fs_error(path, ec));
  return {};
}

bool file_row_path_ok(std::string_view path) { return !path.empty() && list_path_ok(path); }

// ---- [place and list]

tl::expected<void, std::string> link_or_copy(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (to.has_parent_path()) {
    fs::create_directories(to.parent_path(), ec);
    if (ec) return tl::unexpected(fs_error(to.parent_path(), ec));
  }
  fs::create_hard_link(from, to, ec);
  if (!ec) return {};
  // A list may name one path twice. With one content the second placing finds the
  // destination already linked to its source, which is no failure; with another
  // content the earlier file is replaced, never written through: it is a link to a
  // kept file of the old folder or to a blob that other rows use.
  std::error_code other_ec;
  if (fs::equivalent(from, to, other_ec)) return {};
  if (fs::is_regular_file(fs::symlink_status(to, other_ec)) && fs::remove(to, other_ec)) {
    fs::create_hard_link(from, to, ec);
    if (!ec) return {};
  }
  ec.clear();
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return tl::unexpected(fmt::format("{}: {}", path_text(to), ec.message()));
  return {};
}

namespace {

void walk(const fs::path& dir, const std::string& prefix, std::vector<std::string>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const std::string name = path_text(it->path().filename());
    const std::string rel = prefix.empty() ? name : fmt::format("{}/{}", prefix, name);
    std::error_code kind_ec;
    const auto st = it->symlink_status(kind_ec);
    if (kind_ec) continue;
    if (fs::is_directory(st)) {
      walk(it->path(), rel, out);
    } else {
      out.push_back(rel);
    }
  }
}

}  // namespace

std::vector<std::string> list_files(const fs::path& folder) {
  std::vector<std::string> out;
  walk(folder, "", out);
  return out;
}

// ---- [carry-over and swap]

namespace {

// A list's path the way list_files gives it: "a//./b" is "a/b".
std::string as_listed(const std::string& path) {
  const auto normal = utf8_path(path).lexically_normal().generic_u8string();
  return lossy_utf8(std::string_view(reinterpret_cast<const char*>(normal.data()), normal.size()));
}

}  // namespace

WrittenFiles written_files(const fs::path& folder) {
  WrittenFiles written;
  if (auto recorded = read_launcher_files(folder)) {
    written.known = true;
    for (const auto& path : *recorded) written.paths.push_back(as_listed(path));
  }
  // A folder from an older launcher has no record but may have its list.
  if (const auto text = read_plain_file(folder / ".files.json", kFileListLimit)) {
    if (auto list = read_file_list_json(*text)) {
      for (const auto& row : list->files) written.paths.push_back(as_listed(row.path));
    }
  }
  return written;
}

namespace {

enum class Room { Free, SamePath, Blocked };

// Whether `rel` can be placed under `to`: no entry there yet, and no folder on its way
// that is something else than a folder.
Room room_for(const fs::path& to, const std::string& rel) {
  std::error_code ec;
  fs::path at = to;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = rel.find('/', start);
    at /= utf8_path(std::string_view(rel).substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    const auto st = fs::symlink_status(at, ec);
    if (slash == std::string::npos) return fs::exists(st) ? Room::SamePath : Room::Free;
    if (!fs::exists(st)) return Room::Free;
    if (!fs::is_directory(st)) return Room::Blocked;
    start = slash + 1;
  }
}

}  // namespace

tl::expected<void, std::string> carry_player_files(const fs::path& from, const fs::path& to,
                                                   const WrittenFiles& written) {
  const std::set<std::string> ours(written.paths.begin(), written.paths.end());
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(from, ec))) return {};
  std::vector<std::string> aside;
  for (const auto& rel : list_files(from)) {
    if (ours.count(rel) != 0 || is_folder_record(rel)) continue;
    switch (room_for(to, rel)) {
      case Room::Free:
        if (auto placed = link_or_copy(from / utf8_path(rel), to / utf8_path(rel)); !placed) return placed;
        break;
      case Room::SamePath:
        if (written.known) aside.push_back(rel);
        break;  // else most likely the old version's own file, which the new one replaces
      case Room::Blocked: aside.push_back(rel); break;
    }
  }
  // After every other file, so that files kept aside by an earlier update are already
  // in place and a new one takes a name beside them.
  for (const auto& rel : aside) {
    const std::string kept = fmt::format("{}/{}", kKeptAsideFolder, rel);
    for (int n = 1; n <= 100; ++n) {
      const std::string name = n == 1 ? kept : fmt::format("{} ({})", kept, n);
      const Room room = room_for(to, name);
      if (room == Room::SamePath) continue;
      // A new version that ships a file in the way of the kept folder itself leaves no
      // place: the file stays behind with the old folder.
      if (room == Room::Blocked) break;
      if (auto placed = link_or_copy(from / utf8_path(rel), to / utf8_path(name)); !placed) return placed;
      break;
    }
  }
  return {};
}

tl::expected<void, std::string> swap_folder(const fs::path& folder, const fs::path& staged, const fs::path& old) {
  std::error_code ec;
  fs::remove_all(old, ec);
  const bool had_folder = fs::exists(fs::symlink_status(folder, ec));
  if (had_folder) {
    fs::rename(folder, old, ec);
    if (ec) {
      const std::string text =
          fmt::format("{}: {} (is the game still running?)", path_text(folder), ec.message());
      std::error_code ignored;
      fs::remove_all(staged, ignored);
      return tl::unexpected(text);
    }
  }
  fs::rename(staged, folder, ec);
  if (ec) {
    const std::string text = fs_error(folder, ec);
    std::error_code ignored;
    if (had_folder) fs::rename(old, folder, ignored);
    fs::remove_all(staged, ignored);
    return tl::unexpected(text);
  }
  fs::remove_all(old, ec);
  return {};
}

void restore_cut_swap(const fs::path& folder) {
  std::error_code ec;
  if (!folder.has_parent_path() || fs::exists(fs::symlink_status(folder, ec))) return;
  const fs::path old = work_path(folder, ".old");
  if (fs::is_directory(fs::symlink_status(old, ec))) fs::rename(old, folder, ec);
}

}  // namespace q472
