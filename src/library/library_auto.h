#pragma once
// The headless library mode (--library-auto=). Runs on the main thread; returns the exit code.
#include <string>

#include "config/config.h"

namespace q472 {

int library_auto(const LauncherConfig& config, const std::string& product_id);

}  // namespace q472
