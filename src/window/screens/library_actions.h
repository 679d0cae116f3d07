#pragma once
// The library's action area (library_actions.cpp): what the big button says and does,
// the status and version lines and the job's progress bar, and the pure rules behind
// them. Window thread only; the pure rules may run anywhere.
#include <cstdint>
#include <optional>
#include <string>

#include "config/config.h"
#include "core/progress.h"
#include "library/library_state.h"
#include "products/product_list.h"
#include "window/app/screen_frame.h"
#include "window/screens/library_common.h"

namespace q472 {

struct LauncherApp;

// The selected product's job as the frame sees it: a copy of its Progress taken under
// its lock (empty when the lock is broken), and its running flag.
struct JobSnapshot {
  bool present = false;
  bool running = false;
  Progress progress;
  std::string action;  // the label that started the job ("" when not known)
};
JobSnapshot job_snapshot(const LibraryState& state, const Product* product);

// What the action area shows and offers.
struct ActionDecision {
  std::string status;
  std::string label;
  bool enabled = false;
  bool running = false;  // the selected product's job counts as running
};
ActionDecision decide_action(const LibraryState& state, const LauncherConfig& config, const Product* product,
                             const std::optional<std::string>& installed, const JobSnapshot& job);
// The status after a product's game started: the word `started` with every "{name}"
// in it replaced by the product's name.
std::string started_text(const LauncherConfig& config, const Product& product);
// "Installed {} · Latest {}".
std::string version_line(const Product& product, const std::optional<std::string>& installed);
// The progress fill's width for a bar: always even, never wider than the bar's inside.
float progress_fill_width(float bar_width, std::uint64_t done, std::uint64_t total);
// "{:.0} / {:.0} MB".
std::string megabytes_text(std::uint64_t done, std::uint64_t total);

void library_actions(LauncherApp& app, LibraryState& state, const ScreenFrame& f, LibrarySelection& sel);

}  // namespace q472
