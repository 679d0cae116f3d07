/*
 * Gives a sync a temporary folder inside the data folder whose name the download list does not
 * claim. The constructor picks the name and then deletes what a sync that was cut short left
 * behind. The destructor removes the folder. Every filesystem call here reports into an error_code
 * and does not throw, so a leftover that cannot be removed stays and the sync goes on.
 */
#include "sync/temp_folder.h"

#include <fmt/format.h>

#include <string>
#include <system_error>

#include "core/files.h"
#include "core/text.h"
#include "sync/download.h"

namespace q472 {

namespace fs = std::filesystem;

namespace {

// Tries tmp, tmp1, tmp2 in turn against the sorted list keys. The loop stops at the first name the
// list does not use.
fs::path choose_temp_dir(const fs::path& install, const PathKeys& listed) {
  for (int i = 0;; ++i) {
    const std::string name = i ? fmt::format("tmp{}", i) : std::string("tmp");
    const std::string key = path_key(fs::path(".q472") / name);
    auto it = std::lower_bound(listed.begin(), listed.end(), key);
    // The first key not below this one counts as a use when it matches exactly or continues with a
    // slash. So a listed .q472/tmp10 does not claim tmp1.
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
    // symlink_status is used so that a link is neither a file nor a folder here; it is left alone
    // and not followed.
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
    // A pack part that the list itself names is a listed file and is kept.
    if (has_key(listed, path_key(fs::path(".q472") / it->path().filename()))) continue;
    std::error_code rm;
    fs::remove(it->path(), rm);
  }
}

}  // namespace

SyncTempFolder::SyncTempFolder(const fs::path& install, const PathKeys& listed)
    : dir_(choose_temp_dir(install, listed)) {
  remove_leftovers(install, dir_, listed);
}

// remove deletes only an empty folder, so anything still inside keeps it; the error is dropped and
// the destructor never throws.
SyncTempFolder::~SyncTempFolder() {
  std::error_code ec;
  fs::remove(dir_, ec);
}

}  // namespace q472
