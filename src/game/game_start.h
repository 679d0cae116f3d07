#pragma once
// Starting the game: never waits for it, keeps no handle on it. Any thread.
#include <filesystem>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "config/config.h"

namespace q472 {

std::vector<std::string> game_args(const LauncherConfig& config, const std::vector<std::string>& extra);
tl::expected<void, std::string> start_game(const std::filesystem::path& install_dir, const std::string& exe_name,
                                           const std::vector<std::string>& extra);

}  // namespace q472
