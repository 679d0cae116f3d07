#pragma once
// The install/update engine of the game. run_sync runs on one thread, blocks until
// the sync and its workers have ended, and reports only through the Progress. A list
// older than the installed build ends it at once with the refusal (sync/older_list.h).
#include <filesystem>
#include <string>

#include "config/config.h"
#include "core/hash.h"
#include "core/progress.h"
#include "core/slot.h"
#include "records/records.h"
#include "net/http.h"

namespace q472 {

void run_sync(const HttpAgent& agent, const std::filesystem::path& install_dir, const Manifest& manifest,
              const std::string& blob_base, const std::string& token, const DownloadSettings& settings,
              SharedProgress progress, Flag stop);

// Starts run_sync on a detached thread (the window's road).
void sync_thread(HttpAgent agent, std::filesystem::path install_dir, Manifest manifest, std::string blob_base,
                 std::string token, DownloadSettings settings, SharedProgress progress, Flag stop);

}  // namespace q472
