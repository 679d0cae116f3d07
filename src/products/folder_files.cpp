// Index: [records] [place and list] [carry-over and swap]
#include "products/folder_files.h"

#include <fmt/format.h>

#include <set>
#include <system_error>

#include "core/files.h"
#include "core/text.h"
#include "platform/atomic_file.h"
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

tl::expected<void, std::string> carry_player_files(const fs::path& from, const fs::path& to,
                                                   const std::vector<std::string>& listed) {
  const std::set<std::string> names(listed.begin(), listed.end());
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(from, ec))) return {};
  for (const auto& rel : list_files(from)) {
    if (names.count(rel) != 0 || rel == ".product.json" || rel == ".files.json") continue;
    const fs::path dest = to / utf8_path(rel);
    if (fs::exists(fs::symlink_status(dest, ec))) continue;  // the product's own file wins
    if (auto placed = link_or_copy(from / utf8_path(rel), dest); !placed) return placed;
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
