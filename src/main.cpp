// The launcher's entry point: reads the built-in configuration, then takes the first
// mode the command line asks for, in a fixed order, and the window when none applies.
#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/text.h"
#include "core/worker.h"
#include "crash/upload.h"
#include "crash/watch.h"
#include "library/library_auto.h"
#include "modes/auto_install.h"
#include "modes/window_options.h"
#include "platform/os.h"
#include "sync/installed_record.h"
#include "window/app/run_window.h"

using namespace q472;

namespace {

std::string first_line(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The whole text, a NUL inside it included (a server's error text or a panic can hold
// one), then a line feed.
void write_line(std::FILE* stream, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

void out(const std::string& line) { write_line(stdout, line); }

}  // namespace

int main(int argc, char** argv) {
  set_console_binary();
  set_process_args(main_args(argc, argv));
  const LauncherConfig config = load_config();
  const WindowOptions options = window_options(config);

  if (has_arg("--watch")) {
    // A folder whose last update did not finish may hold parts of two builds: the game
    // is not started from it, as PLAY and --auto do not start it.
    if (const auto dir = arg_value("--dir="); dir && arg_value("--game=") && update_unfinished(utf8_path(*dir))) {
      out(fmt::format("[Launcher] the game was not started: {}.", kUnfinishedUpdateText));
      return 1;
    }
    auto report = watch_game(config);
    if (!report) return 0;
    const std::string panic = report->panic.empty() ? "" : ": " + first_line(report->panic);
    out(fmt::format("[Crash] the game ended: {} (exit {}){}", report->kind, report->exit_code, panic));
    if (has_arg("--crash-send")) {
      auto sent = send_crash_report(config, *report, "--crash-send (a test)");
      out(sent ? fmt::format("[Crash] sent: report {}", *sent) : fmt::format("[Crash] not sent: {}", sent.error()));
      return 0;
    }
    set_pending_crash(std::move(*report));
  }

  if (auto id = arg_value("--library-auto=")) return library_auto(config, *id);
  if (has_arg("--auto")) return run_auto(config);
  if (auto shot = arg_value("--shot=")) {
    write_line(stderr, fmt::format("[Launcher] --shot={}: this mode needs a build with the screenshot feature; "
                                   "no window was opened",
                                   *shot));
    return 2;
  }

  auto ran = run_window("Q472", options);
  if (!ran) write_line(stderr, fmt::format("Error: {}", ran.error()));
  // The window's workers are detached and may still be downloading: the process ends
  // here, without tearing down what they use.
  end_process(ran ? 0 : 1);
}
