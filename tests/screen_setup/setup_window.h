#pragma once
// The setup and uninstall screens in the real window under Xvfb: the display, the
// stand-in environment handed to the launcher, and a session that clicks, types and
// takes screenshots of its window.
#include <signal.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "install/standin_env.h"
#include "support/test_support.h"
#include "window/xvfb.h"

using namespace q472;

namespace setup_window_test {

namespace fs = std::filesystem;
using testing_support::binary_dir;
using testing_support::run_program;
using namespace xvfb_test;

struct Tools {
  std::optional<fs::path> xvfb = find_program("Xvfb"), xdotool = find_program("xdotool"),
                          import = find_program("import"), convert = find_program("convert"),
                          compare = find_program("compare"), xprop = find_program("xprop");
  bool all() const { return xvfb && xdotool && import && convert && xprop; }
};

// An Xvfb server at 1 or 2 pixels per point; at 2 it announces Xft.dpi 192 before any
// client comes (kept when they come and go: the server does not reset).
class Display {
 public:
  Display(const Tools& tools, const fs::path& log, int scale)
      : server_(*tools.xvfb, log, scale == 2 ? "2560x1440" : "1600x900"), name_(server_.display()) {
    if (!name_.empty() && scale == 2)
      run_program(*tools.xprop, {tools.xprop->string(), "-root", "-f", "RESOURCE_MANAGER", "8s", "-set",
                                 "RESOURCE_MANAGER", "Xft.dpi:\t192\n"},
                  {{"DISPLAY", name_}});
  }
  const std::string& name() const { return name_; }
  std::map<std::string, std::optional<std::string>> env() const { return {{"DISPLAY", name_}}; }

 private:
  XvfbServer server_;
  std::string name_;
};

inline fs::path shots_dir() {
  const fs::path d = binary_dir() / "window-screenshots";
  fs::create_directories(d);
  return d;
}

// The processes (other than this one) that run a given executable.
inline std::vector<pid_t> processes_of(const fs::path& exe) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code lec;
    const fs::path target = fs::read_symlink(e.path() / "exe", lec);
    if (!lec && target == exe) out.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return out;
}

// Ends, by their ids, the copies of the installed launcher the test made start.
struct InstalledCopies {
  fs::path exe;
  ~InstalledCopies() {
    for (pid_t p : processes_of(exe)) ::kill(p, SIGTERM);
  }
};

struct Session {
  const Tools& tools;
  const Display& display;
  std::string window;
  int scale = 1;
  std::string xdo(std::vector<std::string> args) const {
    args.insert(args.begin(), tools.xdotool->string());
    return run_program(*tools.xdotool, args, display.env()).out;
  }
  // The window once it shows its picture (the sky above the panel is lit) and the
  // fade-in is over.
  bool wait_painted(Child& launcher, const fs::path& scratch) {
    auto w = launcher_window(*tools.xdotool, launcher, display.env());
    if (!w || *w == "ended") return false;
    window = *w;
    const fs::path png = scratch / "painted.png";
    auto lit = wait_for([&]() -> std::optional<bool> {
      if (run_program(*tools.import, {tools.import->string(), "-window", window, png.string()}, display.env())
              .exit_code != 0)
        return std::nullopt;
      auto px = pixel_at(*tools.convert, png, 700 * scale, 200 * scale);
      if (!px || (*px)[0] + (*px)[1] + (*px)[2] < 60) return std::nullopt;
      return true;
    });
    if (!lit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    return true;
  }
  fs::path shot(const std::string& name) const {
    const fs::path to = shots_dir() / name;
    run_program(*tools.import, {tools.import->string(), "-window", window, to.string()}, display.env());
    return to;
  }
  void click(int x, int y) const {
    xdo({"mousemove", "--window", window, std::to_string(x), std::to_string(y)});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    xdo({"click", "1"});
  }
  void key(const std::string& k) const {
    xdo({"key", "--window", window, k});
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
};

inline std::vector<std::string> child_env(const install_test::StandinEnv& env, const Display& display) {
  std::vector<std::string> out = {"DISPLAY=" + display.name()};
  for (const auto& [k, v] : env.vars())
    if (v) out.push_back(k + "=" + *v);
  return out;
}

template <class F>
bool eventually(F done, int seconds = 30) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace setup_window_test
