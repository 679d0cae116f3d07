#pragma once
// The watch run: starts the game, waits for its end, builds a report when it ended badly.
// Called by main on its own thread, before any window exists. The pieces below it are
// pure or read only files and the environment; any thread may call them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "crash/report.h"

namespace q472 {

// Reads --dir=, --game= and the arguments after the first exact "--" from the
// process's command line. Nothing when --dir= or --game= is missing or the run ended
// well; blocks while the game runs.
std::optional<CrashReport> watch_game(const LauncherConfig& config);

// ---- the pieces of the run

// The folder where the game writes crash.json and q472.log.
std::filesystem::path game_log_dir();

// The value written as `key: "value"` in a log line; none when the key is absent.
std::optional<std::string> log_field(std::string_view line, std::string_view key);

// A Windows exit status is an unsigned 32-bit value that the game meant as signed:
// 0xC0000005 is -1073741819.
std::int64_t exit_code_from_status(std::uint32_t status);

// crash.json is read only when it is a plain file of at most 1 MiB; anything else
// counts as no crash file.
inline constexpr std::uint64_t kCrashFileLimit = 1'048'576;
// crash.json counts as the game's when it was modified at or after the start of the run
// (and would be read).
bool crash_file_fresh(const std::filesystem::path& file, std::int64_t start_ticks);

// The log's last 512 KiB as UTF-8 (invalid bytes as U+FFFD); "" when it cannot be opened
// or is not a plain file.
inline constexpr std::uint64_t kLogWindowBytes = 524'288;
std::string read_log_window(const std::filesystem::path& log);
// Lines end at "\n" (a "\r" before it is dropped); a last line without "\n" counts.
std::vector<std::string> split_log_lines(std::string_view text);
// The last `keep` lines of the window (all when there are fewer).
std::vector<std::string> log_tail_lines(const std::filesystem::path& log, std::uint64_t keep);
// Lines joined with "\n", no "\n" after the last.
std::string join_lines(const std::vector<std::string>& lines);

struct SystemFacts {
  std::string os;
  std::string cpu;
  std::string gpu;
  std::string driver;
  std::int64_t ram_mb = 0;
};
// From the first SystemInfo and AdapterInfo lines of the tail (before the scrub);
// "windows" and PROCESSOR_IDENTIFIER stand in for a missing os and cpu.
SystemFacts system_facts(const std::vector<std::string>& tail);
// The first word of a memory value in GiB, as MiB; 0 when it is not a number.
std::int64_t ram_mb_from_memory(std::string_view memory);

// Cuts tokens and passwords out of a text: the value after "token", "password" or "pw"
// with ":" or "=" (quotes and blanks around it allowed), after "Bearer" and blanks or
// ":" or "=", or after "Basic" and blanks, becomes "<cut>"; key words in any letter
// case. A quoted value runs to its closing quote, an unquoted one to white space, a
// double quote, "&" or ",". Each of the `held` secrets (the account's token, the
// access code) is cut first wherever it stands, key word or not; blanks around one do
// not count, and a blank one cuts nothing. The log tail, the panic and the backtrace
// all go through it.
std::string scrub_text(std::string text, const std::vector<std::string>& held = {});

// The string keys panic and backtrace of crash.json's text; "" for a key that is
// missing or not a string, both "" when the text is not a JSON object.
struct CrashFile {
  std::string panic;
  std::string backtrace;
};
CrashFile parse_crash_file(std::string_view bytes);

// How the game's run ended, as the watch saw it.
struct RunOutcome {
  std::optional<std::uint32_t> status;  // none when the game did not start
  std::string start_error;              // the system's text when it did not start
  bool crash_fresh = false;
  double elapsed_s = 0;
};
// The report of one run (everything after the game has ended); nothing for a run that
// ended well.
std::optional<CrashReport> build_crash_report(const LauncherConfig& config, const std::filesystem::path& dir,
                                              const std::vector<std::string>& game_args,
                                              const RunOutcome& run);

}  // namespace q472
