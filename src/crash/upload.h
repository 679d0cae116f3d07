#pragma once
// Upload of a crash report to the backend.
// send_crash_report blocks the calling thread (main before any window, or the upload
// thread); crash_send_thread is the upload thread's body; any thread may build the body.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include <tl/expected.hpp>

#include "config/config.h"
#include "core/slot.h"
#include "crash/report.h"

namespace q472 {

// Sends the report with the player's note and gives the backend's report id, or the
// text to show. --crash-url= on the command line (`args`; the process's own when not
// given) replaces the whole address.
tl::expected<std::int64_t, std::string> send_crash_report(const LauncherConfig& config,
                                                          const CrashReport& report,
                                                          const std::string& note);
tl::expected<std::int64_t, std::string> send_crash_report(const LauncherConfig& config,
                                                          const CrashReport& report, const std::string& note,
                                                          const std::vector<std::string>& args);

// The address the report goes to.
std::string crash_report_url(const LauncherConfig& config);
std::string crash_report_url(const LauncherConfig& config, const std::vector<std::string>& args);
// The request body: 16 keys in a fixed order, indented by two spaces.
std::string crash_report_body(const CrashReport& report, const std::string& note);

// The upload state the crash dialog shows; Idle until the first Send.
struct CrashSendState {
  enum class Stage { Idle, Sending, Sent, Failed };
  Stage stage = Stage::Idle;
  std::int64_t id = 0;  // Sent: the backend's report id
  std::string error;    // Failed: the text to show
};
using CrashSendSlot = Slot<CrashSendState>;

// The upload thread's body: sends once, then stores Sent or Failed in the slot (a
// broken slot keeps its value); whatever the upload throws ends as Failed with its
// text. `args` is a copy of the command line (for --crash-url=), taken by the starter.
// Never throws; the thread is never joined.
void crash_send_thread(LauncherConfig config, CrashReport report, std::string note, std::vector<std::string> args,
                       CrashSendSlot slot);
// crash_send_thread around its upload: `send` gives the report id or the text to show,
// and that, or what it throws, ends in the slot as Sent or Failed.
void run_crash_send_worker(CrashSendSlot& slot, const std::function<tl::expected<std::int64_t, std::string>()>& send);

// What the crash dialog's Send runs on the window thread: puts Sending into the slot,
// then starts crash_send_thread with copies of everything it reads (the command line
// included). When the system starts no thread, the slot holds Failed with the reason
// instead. True when the upload runs.
bool start_crash_send(const LauncherConfig& config, const CrashReport& report, const std::string& note,
                      CrashSendSlot slot);

}  // namespace q472
