#pragma once
// A player's environment in temporary folders with the stand-ins for powershell,
// reg and cmd first on PATH, and readers for what the stand-ins recorded.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/env_guard.h"
#include "support/test_support.h"

namespace install_test {

namespace fs = std::filesystem;

// What the shipped build says of every download list: its verifying key is empty.
inline const std::string kNotSignedLine = "[Launcher] The download list is not signed by Q472: not installed.\n";

inline std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : line) {
    if (c == '\t') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

struct StandinEnv {
  testing_support::TempDir root;
  fs::path home = root / "home";
  fs::path local = root / "local";
  fs::path appdata = root / "roaming";
  fs::path profile = root / "profile";
  fs::path log = root / "standins.log";
  fs::path registry = root / "registry.tsv";

  StandinEnv() {
    for (const auto& p : {home, local, appdata, profile}) fs::create_directories(p);
  }

  static fs::path standins() { return testing_support::source_dir() / "tools" / "standins"; }

  // The variables a child gets; more can be added or unset (nullopt) by the test.
  std::map<std::string, std::optional<std::string>> vars() const {
    const char* path = std::getenv("PATH");
    return {
        {"PATH", standins().string() + ":" + (path ? path : "/usr/bin:/bin")},
        {"HOME", home.string()},
        {"LOCALAPPDATA", local.string()},
        {"APPDATA", appdata.string()},
        {"USERPROFILE", profile.string()},
        {"Q472_STANDIN_LOG", log.string()},
        {"Q472_REG_FILE", registry.string()},
        {"Q472_FAIL_POWERSHELL", std::nullopt},
        {"Q472_FAIL_REG", std::nullopt},
        {"Q472_FAIL_CMD", std::nullopt},
    };
  }

  // Puts the variables into this process until this object goes.
  void apply(const std::map<std::string, std::optional<std::string>>& changes = {}) {
    auto all = vars();
    for (const auto& [k, v] : changes) all[k] = v;
    applied_.set(all);
  }

  // Every recorded call: the program's name, then its arguments.
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> out;
    if (!fs::exists(log)) return out;
    for (const auto& line : lines_of(testing_support::read_file(log))) out.push_back(split_tabs(line));
    return out;
  }
  std::vector<std::vector<std::string>> calls_of(const std::string& program) const {
    std::vector<std::vector<std::string>> out;
    for (auto& c : calls())
      if (!c.empty() && c[0] == program) out.push_back(c);
    return out;
  }

  // The registry's values: key, name, type, data.
  std::vector<std::vector<std::string>> values() const {
    std::vector<std::vector<std::string>> out;
    if (!fs::exists(registry)) return out;
    for (const auto& line : lines_of(testing_support::read_file(registry))) out.push_back(split_tabs(line));
    return out;
  }
  std::vector<std::string> value_names() const {
    std::vector<std::string> out;
    for (auto& v : values()) out.push_back(v.at(1));
    return out;
  }

  fs::path start_menu_link(const std::string& name = "Q472") const {
    return appdata / "Microsoft" / "Windows" / "Start Menu" / "Programs" / (name + ".lnk");
  }
  fs::path desktop_link(const std::string& name = "Q472") const { return profile / "Desktop" / (name + ".lnk"); }

  // A shortcut file as the powershell stand-in wrote it: target, workdir, icon.
  static std::map<std::string, std::string> shortcut(const fs::path& p) {
    std::map<std::string, std::string> out;
    for (const auto& line : lines_of(testing_support::read_file(p))) {
      auto eq = line.find('=');
      if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
  }

  // Both shortcuts exist and point at the installed executable, its folder and the icon.
  void expect_shortcuts(const fs::path& exe, const fs::path& dir, const fs::path& icon) const {
    for (const auto& link : {start_menu_link(), desktop_link()}) {
      ASSERT_TRUE(fs::exists(link)) << link;
      auto s = shortcut(link);
      EXPECT_EQ(s["target"], exe.string());
      EXPECT_EQ(s["workdir"], dir.string());
      EXPECT_EQ(s["icon"], icon.string() + ",0");
    }
  }

 private:
  testing_support::ScopedEnv applied_;
};

inline const std::vector<std::string> kValueOrder = {"DisplayName",     "DisplayIcon", "Publisher", "InstallLocation",
                                                      "UninstallString", "NoModify",    "NoRepair"};

}  // namespace install_test
