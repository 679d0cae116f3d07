#include "crash/upload.h"

tl::expected<std::int64_t, std::string> send_crash_report(const LauncherConfig&, const CrashReport&,
                                                          const std::string&) {
  return tl::unexpected(std::string("crash reports cannot be sent by this build"));
}
