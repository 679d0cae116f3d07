#include "crash/watch.h"

// Until the watch run lands, a watch ends as a clean run.
std::optional<CrashReport> watch_game(const LauncherConfig&) { return std::nullopt; }
