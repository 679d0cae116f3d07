/*
 * Builds the game's command line and starts the game detached from the launcher. game_args puts
 * "--fullscreen" first when the config's play_fullscreen is 1 or absent and the caller has not
 * already passed that exact word. start_game loads the config itself, runs the executable from its
 * install folder and turns a spawn failure into a message.
 */
#include "game/game_start.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/text.h"
#include "platform/spawn.h"

namespace q472 {

std::vector<std::string> game_args(const LauncherConfig& config, const std::vector<std::string>& extra) {
  const std::int64_t fullscreen = config_integer(config, {"play_fullscreen"}).value_or(1);
  std::vector<std::string> out;
  // Only an exact "--fullscreen" in extra stops the added one: extra {"-w"} with play_fullscreen
  // unset gives {"--fullscreen", "-w"}.
  if (fullscreen == 1 && std::find(extra.begin(), extra.end(), "--fullscreen") == extra.end())
    out.emplace_back("--fullscreen");
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

tl::expected<void, std::string> start_game(const std::filesystem::path& install_dir, const std::string& exe_name,
                                           const std::vector<std::string>& extra) {
  ProcessSpec spec;
  spec.program = install_dir / utf8_path(exe_name);
  // load_config is called on each start, so a changed play_fullscreen counts from the next launch.
  spec.args = game_args(load_config(), extra);
  spec.cwd = install_dir;
  spec.downloaded = true;
  auto started = spawn_detached(spec);
  if (!started) return tl::unexpected(fmt::format("the game did not start: {}", started.error()));
  return {};
}

}  // namespace q472
