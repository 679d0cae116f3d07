/*
 * Holds the process arguments in a function-local static vector, each converted with lossy_utf8
 * when stored. Answers process queries the POSIX way: environment values only when they are valid
 * UTF-8, the executable's path from the /proc/self/exe link, the process id, and case-sensitive
 * file names.
 */
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "core/text.h"
#include "platform/os.h"

namespace q472 {

namespace {
std::vector<std::string>& args_cell() {
  static std::vector<std::string> args;
  return args;
}
}  // namespace

void set_process_args(std::vector<std::string> args) {
  for (auto& a : args) a = lossy_utf8(a);
  args_cell() = std::move(args);
}

const std::vector<std::string>& process_args() { return args_cell(); }

// Arguments are copied as given; the UTF-8 repair waits for set_process_args.
std::vector<std::string> main_args(int argc, char** argv) { return {argv, argv + argc}; }

std::optional<std::string> env_var(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (!is_valid_utf8(s)) return std::nullopt;
  return s;
}

std::optional<std::filesystem::path> query_exe_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

unsigned long current_process_id() { return static_cast<unsigned long>(::getpid()); }

bool file_names_ignore_case() { return false; }

void set_console_binary() {}

}  // namespace q472
