#pragma once
// The watch run: starts the game, waits for its end, builds a report when it ended badly.
// Called by main on its own thread, before any window exists.
#include <optional>

#include "config/config.h"
#include "crash/report.h"

std::optional<CrashReport> watch_game(const LauncherConfig& config);
