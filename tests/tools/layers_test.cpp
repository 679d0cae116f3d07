// The folders of src/ form layers, each building only on the ones below it. This reads
// every #include "…" in src/ and fails on one that reaches up or sideways, so no cycle
// between folders can start.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {
namespace fs = std::filesystem;

// Lowest first, as the README lists them. A folder may include its own files and those
// of a lower layer; folders that share a layer stand side by side and never include
// each other.
const std::map<std::string, int> kLayers = {
    {"core", 1},      // shared slot, Progress, hashes, text, the bounds of files read whole
    {"platform", 2},  // the operating system: posix/ and windows/
    {"config", 3},    // the built-in configuration and the command line
    {"records", 4},   // download lists, file lists, account, news and their JSON forms
    {"net", 5},       // the HTTP agent
    {"install", 6},   // installation into Windows
    {"game", 6},      // starting the game
    {"sync", 6},      // signed download list, start-up check, sync engine, self-update
    {"crash", 6},     // watch run, crash report, upload
    {"products", 7},  // product list, product jobs, streamed download
    {"library", 8},   // library state, headless library mode
    {"modes", 9},     // the entry point's headless modes and the window's options
    {"window", 10},   // the window and its screens
    {"window_stub", 11},
    {"", 11},          // the entry point, main.cpp
};

// Source folder of a path relative to src/: its first part, "" for a file at the top.
std::string folder_of(const fs::path& relative) {
  return relative.has_parent_path() ? relative.begin()->string() : std::string();
}

// Every include that breaks the order, one line each; a folder missing from the table
// is named too.
std::vector<std::string> layer_faults(const fs::path& src) {
  std::vector<std::string> faults;
  const std::regex include_line(R"re(^\s*#\s*include\s*"([^"]+)")re");
  for (const auto& item : fs::recursive_directory_iterator(src)) {
    const fs::path file = item.path();
    if (!item.is_regular_file() || (file.extension() != ".h" && file.extension() != ".cpp")) continue;
    const fs::path relative = fs::relative(file, src);
    const std::string from = folder_of(relative);
    const auto from_layer = kLayers.find(from);
    if (from_layer == kLayers.end()) {
      faults.push_back(relative.generic_string() + ": the folder " + from + " has no layer");
      continue;
    }
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      std::smatch m;
      if (!std::regex_search(line, m, include_line)) continue;
      const fs::path named = m[1].str();
      // Beside the including file first, then from src/; anything else is a library's.
      fs::path target;
      if (fs::exists(file.parent_path() / named)) target = fs::relative(file.parent_path() / named, src);
      else if (fs::exists(src / named)) target = named;
      else continue;
      const std::string to = folder_of(target);
      if (to == from) continue;
      const auto to_layer = kLayers.find(to);
      if (to_layer == kLayers.end() || to_layer->second >= from_layer->second)
        faults.push_back(relative.generic_string() + " includes " + named.generic_string() + ": " +
                         (from.empty() ? "the top" : from) + " may not build on " + (to.empty() ? "the top" : to));
    }
  }
  return faults;
}

std::string joined(const std::vector<std::string>& lines) {
  std::ostringstream out;
  for (const auto& l : lines) out << l << "\n";
  return out.str();
}

TEST(Layers, NoIncludeInSrcReachesUpOrSideways) {
  const auto faults = layer_faults(fs::path(Q472_SOURCE_DIR) / "src");
  EXPECT_TRUE(faults.empty()) << joined(faults);
}

TEST(Layers, TheCheckSeesAnUpwardASidewaysAndAnUnplacedInclude) {
  testing_support::TempDir dir;
  const fs::path src = dir / "src";
  testing_support::write_file(src / "core/a.h", "#include \"records/r.h\"\n#include <vector>\n");
  testing_support::write_file(src / "records/r.h", "  #  include \"core/a.h\"\n#include \"r2.h\"\n");
  testing_support::write_file(src / "records/r2.h", "");
  testing_support::write_file(src / "sync/s.cpp", "#include \"crash/c.h\"\n#include \"net/agent.h\"\n");
  testing_support::write_file(src / "crash/c.h", "");
  testing_support::write_file(src / "net/agent.h", "#include \"records/r.h\"\n");
  testing_support::write_file(src / "newthing/n.h", "");
  auto faults = layer_faults(src);
  std::sort(faults.begin(), faults.end());
  EXPECT_EQ(faults, (std::vector<std::string>{
                        "core/a.h includes records/r.h: core may not build on records",
                        "newthing/n.h: the folder newthing has no layer",
                        "sync/s.cpp includes crash/c.h: sync may not build on crash",
                    }))
      << joined(faults);
}

}  // namespace
