#pragma once
// What the whole-archive install and the blob update both do to a product's folder:
// its record files, placing and listing its files, carrying the player's own files
// over and swapping a staged folder in. Any thread may call these.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tl/expected.hpp>
#include <vector>

#include "products/product_list.h"

namespace q472 {

// The path test of a file list's rows: not empty, relative, plain names only.
bool file_row_path_ok(std::string_view path);
// Writes a record file whole or not at all; the error names the path.
tl::expected<void, std::string> write_text_file(const std::filesystem::path& path, std::string_view bytes);
// "<path>: <system message>" for a failed file-system operation.
std::string fs_error(const std::filesystem::path& path, const std::error_code& ec);
// What the launcher wrote into a product folder: its record of them, when the folder
// has one (known), and the rows of the list it was built from.
struct WrittenFiles {
  bool known = false;
  std::vector<std::string> paths;
};
// The written files of an installed product folder, read from its records.
WrittenFiles written_files(const std::filesystem::path& folder);

// Where a player's file that the new version's files leave no room for is kept, below
// the new folder: the top folder that holds every such file at its old path.
inline constexpr std::string_view kKeptAsideFolder = "player files kept aside";

// The player's own files of the old folder (every file below `from` that is neither a
// record nor written by the launcher) are placed at the same paths under `to`. One
// that the new version's files leave no room for (a file of the same path, or a file
// where its folder was) is placed below kKeptAsideFolder instead, so that it never
// blocks the update; without a record of what the launcher wrote, a file at the path
// of a new file counts as the old version's and is left behind.
tl::expected<void, std::string> carry_player_files(const std::filesystem::path& from, const std::filesystem::path& to,
                                                   const WrittenFiles& written);
// A swap cut short between its two moves (the process ended, or the move back
// failed) leaves the folder missing and the player's only copy in <id>.old, which
// the next swap would remove: it is moved back first. Nothing else is changed. The
// caller has made sure <id>.old is not another product's (work_folders_are_own).
void restore_cut_swap(const std::filesystem::path& folder);
// Puts `staged` in place of `folder` through `old` and removes `old` after success.
// A failed first move leaves `folder` as it was; a failed second move moves `old`
// back. `staged` is removed after any failure.
tl::expected<void, std::string> swap_folder(const std::filesystem::path& folder, const std::filesystem::path& staged,
                                            const std::filesystem::path& old);
// A hard link at `to` to `from`, or a copy when linking fails; parents are created.
tl::expected<void, std::string> link_or_copy(const std::filesystem::path& from, const std::filesystem::path& to);

// Every file below the folder as a "/"-joined relative path; unreadable parts skipped.
std::vector<std::string> list_files(const std::filesystem::path& folder);

}  // namespace q472
