#include "modes/auto_install.h"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/files.h"
#include "core/progress.h"
#include "core/slot.h"
#include "core/text.h"
#include "game/game_start.h"
#include "install/install.h"
#include "net/http.h"
#include "platform/atomic_file.h"
#include "sync/folder_lock.h"
#include "sync/installed_record.h"
#include "sync/older_list.h"
#include "sync/signed_manifest.h"
#include "sync/sync.h"

namespace q472 {

namespace fs = std::filesystem;

namespace {

void say(const std::string& text) {
  std::fputs(fmt::format("[Launcher] {}\n", text).c_str(), stdout);
  std::fflush(stdout);
}

// A setting for the game; the launcher never reads it back, and a failure to
// write it changes nothing.
void write_offline_setting(const fs::path& install) {
  std::error_code ec;
  const fs::path data = data_dir(install);
  fs::create_directories(data, ec);
  if (ec) return;
  (void)write_file_atomic(data / "launcher.json", R"({"offline":true})");
}

}  // namespace

int run_auto(const LauncherConfig& config) {
  const std::string name = install_name(config);
  const auto dir_arg = arg_value("--dir=");
  const fs::path install = dir_arg ? utf8_path(*dir_arg) : default_install_dir(name);

  // One launcher at a time on a folder: a second one stops here before it touches
  // anything, and the lock is held until the game has started.
  auto lock = lock_now(install_lock_file(install), install);
  if (!lock) {
    say(lock.error());
    return 1;
  }

  // Any marker the file system can describe counts as an install.
  std::error_code ec;
  (void)fs::status(data_dir(install) / kMarkerName, ec);
  if (ec) {
    auto installed = install_launcher(install, name);
    if (!installed) {
      say(fmt::format("not installed: {}", installed.error()));
      return 1;
    }
    say(fmt::format("installed: {}", path_text(*installed)));
  }

  const auto host_arg = arg_value("--host=");
  const std::string host = trim_trailing_slashes(host_arg ? *host_arg : config_text(config, {"host_url"}).value_or(""));

  const HttpAgent agent(download_settings(config).parallel, http_stall_limit(config), http_document_limit(config));
  const std::string list_url = fmt::format("{}/manifest-{}.signed", host, "windows");
  const std::string blob_base = fmt::format("{}/blobs", host);

  // Without a list this run ends here; a folder whose last update did not finish says
  // why its game stays shut as well.
  auto stopped_before_sync = [&](const std::string& text) {
    say(text);
    if (update_unfinished(install)) say(kUnfinishedUpdateText);
    return 1;
  };
  auto manifest = fetch_signed_manifest(agent, list_url, "");
  if (!manifest) return stopped_before_sync(manifest.error());
  // Refused like a list that does not verify: the installed build stays as it is.
  if (auto newer = refuse_older_list(*manifest, installed_build(install)); !newer)
    return stopped_before_sync(newer.error());
  say(fmt::format("build {} ({}): {} file(s)", manifest->name, manifest->build, manifest->files.size()));

  SharedProgress progress;
  run_sync(agent, install, *manifest, blob_base, "", download_settings(config), progress, make_flag(false));
  const Progress seen = progress.copy();
  if (seen.error) {
    say(fmt::format("sync failed: {}", *seen.error));
    return 1;
  }
  say(fmt::format("synced: {} file(s), {} byte(s) fetched", seen.files_done, seen.bytes_done));

  if (has_arg("--no-play")) return 0;
  if (has_arg("--offline")) write_offline_setting(install);

  // Only a sync that ended well takes the marker away; one that could not is no build
  // to start.
  if (update_unfinished(install)) {
    say(kUnfinishedUpdateText);
    return 1;
  }
  const std::string exe = config_text(config, {"game_exe", "windows"}).value_or("Q472.exe");
  const std::vector<std::string> extra = split_whitespace(arg_value("--game-args=").value_or(""));
  auto started = start_game(install, exe, extra);
  if (!started) {
    say(started.error());
    return 1;
  }
  say(fmt::format("Play{}: {} started", "", exe));
  return 0;
}

}  // namespace q472
