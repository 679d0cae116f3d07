#pragma once
// What stands where this build's files go, and what the previous build left that
// names none of them any more. The sync's thread only.
#include <filesystem>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "core/progress.h"
#include "records/records.h"
#include "sync/path_keys.h"

namespace q472 {

// Makes room for the wanted files where the previous build left something of the
// other kind: a file where a folder must go, or a folder where a file must go. Only
// what the previous list named (`previous_paths`, and the new one does not) is
// removed; anything else in the way ends the sync with a text that names it.
tl::expected<void, std::string> clear_the_way(const std::filesystem::path& install,
                                              const std::vector<const Entry*>& wanted,
                                              const std::vector<std::string>* previous_paths, const PathKeys& listed,
                                              SharedProgress& progress);

// Removes the files the previous list named and `manifest` does not. A path that may
// name one of the listed files (another spelling, or another letter case where the
// file system ignores it) stays, and so do folders.
void remove_unlisted(const std::filesystem::path& install, const Manifest& manifest,
                     const std::vector<std::string>& previous_paths, SharedProgress& progress);

}  // namespace q472
