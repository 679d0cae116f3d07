// Process start on POSIX: posix_spawn reports a failed exec as its result, so a
// missing program is an error of the start, as on Windows.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/spawn.h"

extern char** environ;

namespace q472 {

namespace {

// Builds argv from the resolved program path, then `args`, then `raw` as one last argument. `cwd`
// becomes a chdir file action, so the child changes folder before the exec. posix_spawnp looks the
// name up through PATH when `search_path` is set; otherwise posix_spawn takes the path as it is.
// Gives the child's pid, or the text for posix_spawn's returned error code.
tl::expected<pid_t, std::string> start(const ProcessSpec& spec) {
  const std::filesystem::path program = program_path(spec);
  // Runs before the spawn so that the exec finds execute bits on a freshly downloaded file.
  if (spec.downloaded) make_runnable(program);
  std::vector<std::string> argv_text;
  argv_text.push_back(program.string());
  argv_text.insert(argv_text.end(), spec.args.begin(), spec.args.end());
  if (spec.raw) argv_text.push_back(*spec.raw);
  std::vector<char*> argv;
  // These pointers point into `argv_text`'s strings, so `argv_text` must not change until the
  // spawn has returned.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd.c_str());
  pid_t pid = 0;
  const int rc = spec.search_path ? posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ)
                                  : posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return tl::unexpected(std::generic_category().message(rc));
  return pid;
}

// Retries when a signal interrupts the wait. A normal exit gives 0 to 255, and an end by signal N
// gives 128 + N (SIGSEGV 11 gives 139). It returns -1 when waitpid fails or the status is neither
// kind.
int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

void make_runnable(const std::filesystem::path& program) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto perms = fs::status(program, ec).permissions();
  if (ec) return;
  auto add = fs::perms::owner_exec;
  // Execute bits follow read bits: the owner always gets one, and group and others only where they
  // may already read. Mode 0644 becomes 0755, and 0600 becomes 0700.
  if ((perms & fs::perms::group_read) != fs::perms::none) add |= fs::perms::group_exec;
  if ((perms & fs::perms::others_read) != fs::perms::none) add |= fs::perms::others_exec;
  fs::permissions(program, add, fs::perm_options::add, ec);
}

tl::expected<void, std::string> spawn_detached(const ProcessSpec& spec) {
  auto pid = start(spec);
  if (!pid) return tl::unexpected(pid.error());
  // Nobody waits for the program; a small reaper keeps it from lingering as a zombie
  // while this process lives on.
  try {
    // If no thread can be started, the start still counts as done; the child then lingers as a
    // zombie once it ends.
    std::thread([p = *pid] { wait_for(p); }).detach();
  } catch (...) {
  }
  return {};
}

tl::expected<std::uint32_t, std::string> run_and_wait(const ProcessSpec& spec) {
  auto pid = start(spec);
  if (!pid) return tl::unexpected(pid.error());
  const int code = wait_for(*pid);
  // A negative value means the status was never read, so it becomes an error instead of an exit
  // code.
  if (code < 0) return tl::unexpected(std::string("the program's end could not be awaited"));
  return static_cast<std::uint32_t>(code);
}

tl::expected<std::uint32_t, std::string> run_and_wait(const std::filesystem::path& program, const std::vector<std::string>& args,
                                            const std::filesystem::path& cwd, std::uint32_t creation_flags,
                                            std::optional<std::string> raw) {
  // Aggregate order is program, args, raw, cwd, creation_flags; `search_path` and `downloaded`
  // stay false.
  return run_and_wait(ProcessSpec{program, args, std::move(raw), cwd, creation_flags});
}

}  // namespace q472
