/*
 * Names the paths that a product folder's jobs use beside it, and checks them. These are the lock
 * file under the install root's data folder and the <id><suffix> work folders. It also tests
 * whether each existing work folder's .product.json names this product.
 */
#include "products/work_folders.h"

#include <fmt/format.h>

#include "core/files.h"
#include "core/text.h"
#include "platform/os.h"
#include "products/product_record.h"
#include "sync/folder_lock.h"

namespace q472 {

namespace fs = std::filesystem;

fs::path product_lock_file(const fs::path& folder) {
  // The folder is <root>/products/<id>, so two parent steps reach the install root.
  const fs::path root = folder.parent_path().parent_path();
  return data_dir(root) / "products" / utf8_path(path_text(folder.filename()) + ".lock");
}

tl::expected<FileLock, std::string> lock_product_now(const fs::path& folder) {
  return lock_now(product_lock_file(folder), folder);
}

fs::path work_path(const fs::path& folder, std::string_view suffix) {
  return folder.parent_path() / utf8_path(path_text(folder.filename()) + std::string(suffix));
}

tl::expected<void, std::string> work_folder_is_own(const fs::path& work, const fs::path& folder) {
  std::error_code ec;
  // An absent path, a file or a link passes, since symlink_status does not follow a link.
  if (!fs::is_directory(fs::symlink_status(work, ec))) return {};
  const auto id = read_product_record(work).id;
  const std::string name = path_text(folder.filename());
  if (!id || *id == name) return {};
  // Where file names ignore case, "Game" and "game" name the same folder, so such an id counts as
  // this product's.
  if (file_names_ignore_case() && to_lower_ascii(*id) == to_lower_ascii(name)) return {};
  return tl::unexpected(fmt::format("{}: holds the product {}; move it away and try again", path_text(work), *id));
}

tl::expected<void, std::string> work_folders_are_own(const fs::path& folder) {
  for (std::string_view suffix : kWorkFolderSuffixes) {
    if (auto own = work_folder_is_own(work_path(folder, suffix), folder); !own) return own;
  }
  return {};
}

}  // namespace q472
