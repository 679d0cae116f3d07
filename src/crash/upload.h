#pragma once
// Upload of a crash report to the backend. Blocks the calling thread.
#include <cstdint>
#include <string>
#include <tl/expected.hpp>

#include "config/config.h"
#include "crash/report.h"

tl::expected<std::int64_t, std::string> send_crash_report(const LauncherConfig& config,
                                                          const CrashReport& report,
                                                          const std::string& note);
