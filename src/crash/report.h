#pragma once
// One ended game run, and the process-wide cell that carries it from the entry
// point to the window.
#include <cstdint>
#include <optional>
#include <string>

namespace q472 {

struct CrashReport {
  std::string kind;  // "panic", "no_start" or "exit"
  std::string panic;
  std::string backtrace;
  std::string log_tail;
  std::string os;
  std::string cpu;
  std::string gpu;
  std::string driver;
  std::string build;
  std::string version;
  std::string user;
  std::string token;
  std::int64_t exit_code = 0;
  std::int64_t ram_mb = 0;
  bool offline = false;
};

// Written at most once, by main, before the window exists: a second write is dropped.
// Read once by the window's constructor.
void set_pending_crash(CrashReport report);
std::optional<CrashReport> take_pending_crash();

}  // namespace q472
