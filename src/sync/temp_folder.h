#pragma once
// The sync's own temporary folder under the data folder, and what a sync that was cut
// short left there. The sync's thread only.
#include <filesystem>

#include "sync/path_keys.h"

// The sync's temporary folder: .q472/tmp, or tmp1, tmp2... when the list itself
// names something inside that folder.
std::filesystem::path choose_temp_dir(const std::filesystem::path& install, const PathKeys& listed);

// Temporary files of a sync that was cut short: its own names in its temporary
// folder, and pack files that syncs once left in the data folder itself.
void remove_leftovers(const std::filesystem::path& install, const std::filesystem::path& temp_dir,
                      const PathKeys& listed);
