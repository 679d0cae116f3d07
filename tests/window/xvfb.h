#pragma once
// Helpers for tests that run the real window under Xvfb: child processes, waiting,
// finding programs and reading screenshot pixels.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/gl_driver.h"
#include "support/test_support.h"


namespace xvfb_test {

namespace fs = std::filesystem;
using testing_support::run_program;


inline std::optional<fs::path> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    fs::path p = fs::path(dir) / name;
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return std::nullopt;
}

// A child process that runs in the background; killed when the object goes.
class Child {
 public:
  // Descriptors without close-on-exec (a pipe's write end) pass into the child.
  Child(const fs::path& program, std::vector<std::string> args, const std::vector<std::string>& extra_env,
        const fs::path& log = "/dev/null") {
    std::vector<std::string> env;
    for (const std::string& kv : testing_support::own_environment()) {
      bool replaced = false;
      for (const auto& x : extra_env)
        if (kv.substr(0, kv.find('=') + 1) == x.substr(0, x.find('=') + 1)) replaced = true;
      if (!replaced) env.push_back(kv);
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    // A child given a display is a window of ours (the launcher or a copy of it): in
    // sanitizer builds it keeps the GL driver loaded, see support/gl_driver.h.
    const std::string name = program.filename().string();
    const bool has_display = std::any_of(extra_env.begin(), extra_env.end(),
                                         [](const std::string& x) { return x.rfind("DISPLAY=", 0) == 0; });
    if (has_display && name != "xclock" && name != "xdotool" && name != "Xvfb") {
      for (const auto& x : testing_support::gl_driver_env()) {
        const std::string key = x.substr(0, x.find('=') + 1);
        std::erase_if(env, [&](const std::string& kv) { return kv.rfind(key, 0) == 0; });
        env.push_back(x);
      }
    }
    args.insert(args.begin(), program.string());
    pid_ = testing_support::spawn_logged(args, env, log);
  }
  ~Child() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGTERM);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  // Ends the child as a power cut would: no handler of its own runs.
  void kill_hard() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      ::waitpid(pid_, &st, 0);
      exited_ = true;
      code_ = 128 + SIGKILL;
    }
  }
  // The exit code once the child has ended; nothing while it runs.
  std::optional<int> poll() {
    if (exited_) return code_;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      exited_ = true;
      code_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return code_;
    }
    return std::nullopt;
  }
  int wait() {
    while (!poll()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return code_;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int code_ = -1;
};

// Retries `attempt` until it gives a value; the suite's time limit bounds the wait.
template <class F>
auto wait_for(F attempt, int tries = 600) -> decltype(attempt()) {
  for (int i = 0; i < tries; ++i) {
    if (auto v = attempt()) return v;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

// The id of the launcher's visible window "Q472" on the display of `xenv`; "ended"
// when the launcher ended first; none when no window appeared in time.
inline std::optional<std::string> launcher_window(const fs::path& xdotool, Child& launcher,
                                                  const std::map<std::string, std::optional<std::string>>& xenv) {
  return wait_for([&]() -> std::optional<std::string> {
    if (launcher.poll()) return std::string("ended");
    auto r = run_program(xdotool, {xdotool.string(), "search", "--onlyvisible", "--name", "^Q472$"}, xenv);
    if (r.exit_code != 0 || r.out.empty()) return std::nullopt;
    return r.out.substr(0, r.out.find('\n'));
  });
}

inline std::string fmt_crop(int x, int y) { return "1x1+" + std::to_string(x) + "+" + std::to_string(y); }

// The pixel (r, g, b) at (x, y) of a screenshot, read through ImageMagick.
inline std::optional<std::array<int, 3>> pixel_at(const fs::path& convert, const fs::path& png, int x, int y) {
  auto r = run_program(convert, {convert.string(), png.string(), "-crop", fmt_crop(x, y), "-depth", "8", "txt:-"});
  if (r.exit_code != 0) return std::nullopt;
  // "0,0: (r,g,b)  #RRGGBB  srgb(...)"
  auto hash = r.out.find('#', r.out.find('\n'));
  if (hash == std::string::npos) return std::nullopt;
  const std::string hex = r.out.substr(hash + 1, 6);
  return std::array<int, 3>{std::stoi(hex.substr(0, 2), nullptr, 16), std::stoi(hex.substr(2, 2), nullptr, 16),
                            std::stoi(hex.substr(4, 2), nullptr, 16)};
}


// Calls `each(column, row, r, g, b)` for every pixel of the region (x, y, w, h) of a
// screenshot, the column and row counted from the region's corner.
template <class Each>
void for_each_pixel(const fs::path& convert, const fs::path& png, int x, int y, int w, int h, Each each) {
  auto r = run_program(convert, {convert.string(), png.string(), "-crop",
                                 std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" +
                                     std::to_string(y),
                                 "+repage", "-depth", "8", "txt:-"});
  std::istringstream lines(r.out);
  std::string line;
  // "x,y: (r,g,b)  #RRGGBB  srgb(...)" after a "# ImageMagick pixel enumeration" head.
  while (std::getline(lines, line)) {
    const auto comma = line.find(','), colon = line.find(':'), hash = line.find('#');
    if (line.empty() || line[0] == '#' || comma == std::string::npos || colon == std::string::npos ||
        hash == std::string::npos || line.size() < hash + 7)
      continue;
    const int column = std::stoi(line.substr(0, comma)), row = std::stoi(line.substr(comma + 1, colon - comma - 1));
    if (column < 0 || column >= w || row < 0 || row >= h) continue;
    each(column, row, std::stoi(line.substr(hash + 1, 2), nullptr, 16),
         std::stoi(line.substr(hash + 3, 2), nullptr, 16), std::stoi(line.substr(hash + 5, 2), nullptr, 16));
  }
}

// How many pixels of the region (x, y, w, h) of a screenshot pass `test(r, g, b)`.
template <class Test>
int count_pixels(const fs::path& convert, const fs::path& png, int x, int y, int w, int h, Test test) {
  int n = 0;
  for_each_pixel(convert, png, x, y, w, h, [&](int, int, int r, int g, int b) {
    if (test(r, g, b)) ++n;
  });
  return n;
}

// The columns (from the region's left) of the leftmost and rightmost pixels of the
// region (x, y, w, h) that pass `test(r, g, b)`; none when no pixel does.
template <class Test>
std::optional<std::pair<int, int>> pixel_columns(const fs::path& convert, const fs::path& png, int x, int y, int w,
                                                 int h, Test test) {
  std::optional<std::pair<int, int>> span;
  for_each_pixel(convert, png, x, y, w, h, [&](int column, int, int r, int g, int b) {
    if (!test(r, g, b)) return;
    if (!span) span = std::pair(column, column);
    span->first = std::min(span->first, column);
    span->second = std::max(span->second, column);
  });
  return span;
}

// An Xvfb server on a free display, 1600 x 900 unless told; display() is ":<n>", or
// empty when it did not start (its log says why).
// The number is named, never left to the server: a server that picks its own tries
// the sockets first and, in a network namespace of its own, cannot see the abstract
// sockets of servers in other namespaces, so it could take a number one of them holds
// and unlink that server's socket file. Named, it takes the display's lock file in
// /tmp first, which every namespace shares, and gives up when another server has it.
// It never resets: by default a server resets when its last client leaves and drops
// every connection still in its handshake, so a tool's short visit (xdotool looking
// for the window) could cut off a launcher that was just connecting.
class XvfbServer {
 public:
  XvfbServer(const fs::path& xvfb, const fs::path& log, const std::string& size = "1600x900") {
    const int first = 100 + static_cast<int>(::getpid() % 800);
    for (int k = 0; k < 200 && display_.empty(); ++k) {
      const int n = 100 + (first - 100 + k) % 900;
      if (fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
      int fds[2];
      if (::pipe(fds) != 0) return;
      std::vector<std::string> args = {":" + std::to_string(n), "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                       size + "x24", "-nolisten", "tcp", "-noreset"};
      auto server = std::make_unique<Child>(xvfb, args, std::vector<std::string>{}, log);
      ::close(fds[1]);
      std::string number;
      char c;
      while (server->started() && ::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
      ::close(fds[0]);
      if (number.empty()) continue;  // another server holds that number: the next one
      server_ = std::move(server);
      display_ = ":" + number;
    }
  }
  const std::string& display() const { return display_; }

 private:
  std::unique_ptr<Child> server_;
  std::string display_;
};

}  // namespace xvfb_test
