#pragma once
// The headless install of the game (--auto). Runs on the main thread; returns the exit code.
#include "config/config.h"

namespace q472 {

int run_auto(const LauncherConfig& config);

}  // namespace q472
