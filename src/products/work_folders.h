#pragma once
// What a product's jobs keep beside its folder F = <install root>/products/<id>: the
// staging <id>.new, the swap <id>.old, the blobs <id>.blobs, the removal <id>.gone and
// the archive <id>.zip.part; and the lock that lets one launcher at a time work on
// the product, kept in the install root's data folder where no id reaches. Any thread.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "core/progress.h"
#include "core/slot.h"
#include "platform/file_lock.h"

namespace q472 {

// The work folders' suffixes (the part file, "<id>.zip.part", is no folder).
inline constexpr std::array<std::string_view, 4> kWorkFolderSuffixes = {".new", ".old", ".blobs", ".gone"};

// <install root>/.q472/products/<id>.lock for F.
std::filesystem::path product_lock_file(const std::filesystem::path& folder);

// The product's lock without waiting; the error names F when another launcher holds
// it, and names its lock file when no lock can be had there at all.
tl::expected<FileLock, std::string> lock_product_now(const std::filesystem::path& folder);

// A work folder of F that holds another product's record is that product (installed
// when ids could end like work names), never the job's own: the job stops with
// "{}: holds the product {}; move it away and try again" instead of touching it.
tl::expected<void, std::string> work_folder_is_own(const std::filesystem::path& work,
                                                   const std::filesystem::path& folder);
// The same for every work folder of F.
tl::expected<void, std::string> work_folders_are_own(const std::filesystem::path& folder);

// "<F's name><suffix>" beside F.
std::filesystem::path work_path(const std::filesystem::path& folder, std::string_view suffix);

}  // namespace q472
