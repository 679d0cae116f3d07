#pragma once
// Starting other programs. Any thread.
//
// Every argument in `args` reaches the child as exactly one argument (on Windows it
// is quoted for the usual command-line parser). `raw`, when given, is placed at the
// end of the Windows command line exactly as written, for programs such as cmd that
// parse their command line themselves; on POSIX it is passed as one more argument.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <tl/expected.hpp>
#include <vector>

namespace q472 {

// Windows process creation flags; ignored elsewhere.
inline constexpr std::uint32_t kCreateNoWindow = 0x08000000;
inline constexpr std::uint32_t kDetachedProcess = 0x00000008;

struct ProcessSpec {
  // A relative path is taken from the caller's working folder, never from `cwd`.
  std::filesystem::path program;
  std::vector<std::string> args;
  std::optional<std::string> raw;
  std::filesystem::path cwd;  // empty: the caller's working folder
  std::uint32_t creation_flags = 0;
  // Look the program up by name as the system's shell would (PATH; on Windows also
  // the ".exe" suffix) instead of taking it as a path.
  bool search_path = false;
  // The program came from a download (the game, a product's program): downloads carry
  // no file mode, so it is made runnable (make_runnable) right before it starts.
  bool downloaded = false;
};

// The program as the child is started with it: the child changes to `cwd` before the
// program is looked up, so a relative path is fixed against this process's folder first.
inline std::filesystem::path program_path(const ProcessSpec& spec) {
  if (spec.search_path || spec.program.empty() || spec.program.is_absolute()) return spec.program;
  std::error_code ec;
  auto absolute = std::filesystem::absolute(spec.program, ec);
  return ec ? spec.program : absolute;
}

// Starts the program and returns at once; the launcher keeps no handle on it.
// Standard input, output and error are inherited. The error is the system's
// description of why the program could not be started.
tl::expected<void, std::string> spawn_detached(const ProcessSpec& spec);

// Starts the program and waits for it to end, without a time limit. The value is the
// exit status as Windows gives it: an unsigned 32-bit code (such as 0xC0000005 for an
// access violation). On POSIX a normal exit gives 0 to 255 and an end by signal N
// gives 128 + N, the number a shell shows for it.
tl::expected<std::uint32_t, std::string> run_and_wait(const ProcessSpec& spec);
tl::expected<std::uint32_t, std::string> run_and_wait(const std::filesystem::path& program,
                                            const std::vector<std::string>& args,
                                            const std::filesystem::path& cwd, std::uint32_t creation_flags,
                                            std::optional<std::string> raw = std::nullopt);

// Downloaded files carry no file mode: on POSIX this lets the owner (and whoever may
// read it) run the file; on Windows it does nothing. Failures are left to the start.
void make_runnable(const std::filesystem::path& program);

}  // namespace q472
