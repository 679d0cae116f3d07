#pragma once
// A product's folder <install root>/products/<id>: the whole-archive install, the
// folder's records (.product.json, .files.json), and uninstalling and starting it.
//
// install_zip and fetch_file_list run on a product job's thread (or the headless
// mode's); installed_version, game_exe_path and all_files_present on any thread;
// uninstall_product and play_product on the window thread or the headless thread.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "config/config.h"
#include "core/progress.h"
#include "products/product_list.h"
#include "records/records.h"
#include "net/http.h"

namespace q472 {

// Downloads the product's archive to <id>.zip.part, checks its SHA-256, unpacks it
// into <id>.new, writes the records, carries the player's own files over from the
// old folder and swaps the new folder in through <id>.old, putting the old one back
// when the swap fails. The job has made sure the work folders are its own
// (work_folders.h).
tl::expected<void, std::string> install_zip(const HttpAgent& client, const Product& product,
                                            const std::filesystem::path& folder, const std::string& code,
                                            std::string_view host, SharedProgress progress, const Flag& stop);

// The product's file list, each row's path and hash tested.
tl::expected<FileList, std::string> fetch_file_list(const HttpAgent& client, const Product& product,
                                                    std::string_view host);

// True when every row's path is usable and names an entry of the row's size.
bool all_files_present(const std::vector<FileRow>& rows, const std::filesystem::path& folder);

// The version in <folder>/.product.json; none when the product is not installed.
std::optional<std::string> installed_version(const std::filesystem::path& folder);

// Moves the folder aside to <id>.gone, then removes it; a folder that cannot be moved
// stays whole.
tl::expected<void, std::string> uninstall_product(const std::filesystem::path& folder);

std::filesystem::path game_exe_path(const std::filesystem::path& folder, const std::string& exe,
                                    const LauncherConfig& config);

// True when `exe` names a path inside the product folder: relative, no "..", no
// drive. An empty `exe` (the default path) counts as inside.
bool exe_stays_inside(std::string_view exe);

// Starts the product's game with game_args and the extra words; does not wait. An
// `exe` that leaves the folder is refused ("{}: not inside the product folder,
// refused") before anything is touched.
tl::expected<void, std::string> play_product(const std::filesystem::path& folder, const std::string& exe,
                                             const LauncherConfig& config, const std::vector<std::string>& extra);

}  // namespace q472
