/*
 * Starts a program found through PATH with the caller's environment and standard streams, blocks
 * until it ends, and folds its wait status into one exit code. The strings in `words` own the text
 * that `argv` points into, so they must stay unchanged until the spawn returns.
 */
#include <errno.h>
#include <spawn.h>
#include <sys/wait.h>

#include <system_error>

#include "platform/run_hidden.h"

extern char** environ;

tl::expected<std::uint32_t, std::string> run_and_wait_hidden(const std::string& program,
                                                             const std::vector<std::string>& args) {
  std::vector<std::string> words;
  words.reserve(args.size() + 1);
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  // A terminal has no console window to hide: the child simply shares ours.
  int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return tl::unexpected(std::generic_category().message(rc));

  int status = 0;
  // A wait interrupted by a signal fails with EINTR and is retried; any other failure is reported
  // as an error.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return tl::unexpected(std::generic_category().message(errno));
  }
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  // An end by signal N gives 128 + N: SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return static_cast<std::uint32_t>(128 + WTERMSIG(status));
  return static_cast<std::uint32_t>(status);
}
