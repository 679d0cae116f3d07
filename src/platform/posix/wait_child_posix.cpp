// POSIX form of platform/wait_child.h: posix_spawn and waitpid.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>

#include "platform/wait_child.h"

extern char** environ;

tl::expected<std::uint32_t, std::string> run_and_wait(const std::filesystem::path& program,
                                                      const std::vector<std::string>& args,
                                                      const std::filesystem::path& cwd) {
  std::error_code ec;
  // The child changes folder before it runs the program, so a relative program path
  // would be looked up from the new folder: fix it against ours first.
  std::filesystem::path exe = std::filesystem::absolute(program, ec);
  if (ec) exe = program;

  std::vector<std::string> argv_text;
  argv_text.reserve(args.size() + 1);
  argv_text.push_back(exe.string());
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return tl::unexpected(std::system_category().message(rc));
  int rc = 0;
  if (!cwd.empty()) rc = posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  if (rc == 0) rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return tl::unexpected(std::system_category().message(rc));

  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) break;
    if (errno != EINTR) return tl::unexpected(std::system_category().message(errno));
  }
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return static_cast<std::uint32_t>(128 + WTERMSIG(status));
  return static_cast<std::uint32_t>(128);
}
