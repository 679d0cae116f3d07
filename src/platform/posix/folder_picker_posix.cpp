// The folder picker on POSIX: zenity's directory selection, read from its output.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/folder_picker.h"

extern char** environ;

namespace q472 {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> find_on_path(const char* name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // An empty entry stands for the working folder.
    fs::path p = (dir.empty() ? fs::path(".") : fs::path(dir)) / name;
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return std::nullopt;
}

void say_cancelled(const std::string& why) {
  std::fprintf(stderr, "%s\n", fmt::format("The folder picker could not open ({}).", why).c_str());
}

}  // namespace

std::optional<fs::path> pick_folder(const std::string& title, const std::optional<fs::path>& start) {
  const auto zenity = find_on_path("zenity");
  if (!zenity) {
    say_cancelled("zenity was not found");
    return std::nullopt;
  }
  std::vector<std::string> args = {zenity->string(), "--file-selection", "--directory",
                                   fmt::format("--title={}", title)};
  if (start) {
    // zenity opens a folder only when it is given as an absolute name ending in "/".
    std::error_code ec;
    fs::path folder = fs::absolute(*start, ec);
    if (!ec) {
      std::string text = folder.lexically_normal().string();
      if (text.empty() || text.back() != '/') text += '/';
      args.push_back(fmt::format("--filename={}", text));
    }
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    say_cancelled(std::generic_category().message(errno));
    return std::nullopt;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int err = errno;
    ::close(out[0]);
    ::close(out[1]);
    say_cancelled(std::generic_category().message(err));
    return std::nullopt;
  }
  if (pid == 0) {
    // The dialog goes with the launcher: were the window closed meanwhile, no picker
    // would be left behind on the screen. Only async-signal-safe calls from here.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(out[1], STDOUT_FILENO);
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
  }
  ::close(out[1]);
  std::string picked;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n > 0) {
      picked.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // 0: a folder was picked; 1: the player cancelled; anything else: it never showed.
  if (code == 1) return std::nullopt;
  if (code != 0) {
    say_cancelled(code == 127 ? "zenity could not be started" : fmt::format("zenity ended with exit code {}", code));
    return std::nullopt;
  }
  while (!picked.empty() && (picked.back() == '\n' || picked.back() == '\r')) picked.pop_back();
  if (picked.empty()) return std::nullopt;
  return fs::path(picked);
}

}  // namespace q472
