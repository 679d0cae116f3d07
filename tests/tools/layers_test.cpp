// The folders of src/ form layers, each building only on the ones below it. This reads
// every #include "…" in src/ and fails on one that reaches up or sideways, so no cycle
// between folders can start.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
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
    {"window/framework", 10},  // GLFW and the ImGui backends, drawing kit, fonts, textures, loop
    {"window/app", 11},        // LauncherApp: state, construction, per-frame update
    {"window/screens", 12},    // one file per screen and its popups
    {"window_stub", 13},
    {"", 13},          // the entry point, main.cpp
};

// Source folder of a path relative to src/: the deepest folder around it that the table
// names (a room of the window, or a layer's posix/ or windows/ part under the layer),
// else its first part; "" for a file at the top.
std::string folder_of(const fs::path& relative) {
  for (fs::path folder = relative.parent_path(); !folder.empty(); folder = folder.parent_path())
    if (kLayers.contains(folder.generic_string())) return folder.generic_string();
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

// Pairs of files in one folder under `src` that include each other, a file and its
// header counting as one ("a <-> b", each pair once).
std::vector<std::string> mutual_includes(const fs::path& src) {
  const std::regex include_line(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::map<std::string, std::set<std::string>> uses;  // file without extension -> files it includes
  for (const auto& item : fs::recursive_directory_iterator(src)) {
    const fs::path file = item.path();
    if (!item.is_regular_file() || (file.extension() != ".h" && file.extension() != ".cpp")) continue;
    const fs::path unit = fs::relative(file, src).replace_extension();
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      std::smatch m;
      if (!std::regex_search(line, m, include_line)) continue;
      const fs::path named = fs::path(m[1].str()).replace_extension();
      if (named.parent_path() == unit.parent_path() && named != unit)
        uses[unit.generic_string()].insert(named.generic_string());
    }
  }
  std::vector<std::string> pairs;
  for (const auto& [unit, included] : uses)
    for (const auto& other : included)
      if (unit < other && uses.contains(other) && uses.at(other).contains(unit))
        pairs.push_back(unit + " <-> " + other);
  return pairs;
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

TEST(Layers, NoTwoFilesOfOneFolderIncludeEachOther) {
  const auto pairs = mutual_includes(fs::path(Q472_SOURCE_DIR) / "src");
  EXPECT_TRUE(pairs.empty()) << joined(pairs);
}

TEST(Layers, TheCheckSeesTwoFilesThatIncludeEachOther) {
  testing_support::TempDir dir;
  const fs::path src = dir / "src";
  testing_support::write_file(src / "window/app/app.h", "");
  testing_support::write_file(src / "window/app/app.cpp",
                              "#include \"window/app/app.h\"\n#include \"window/app/panel.h\"\n");
  testing_support::write_file(src / "window/app/panel.h", "#include \"window/app/app.h\"\n");
  testing_support::write_file(src / "window/app/frame.h", "#include \"window/app/app.h\"\n");
  EXPECT_EQ(mutual_includes(src),
            (std::vector<std::string>{"window/app/app <-> window/app/panel"}));
}

// The faults layer_faults finds in a tree of these files (path under src/ and text), sorted.
std::vector<std::string> faults_of(const std::map<std::string, std::string>& files) {
  testing_support::TempDir dir;
  for (const auto& [path, text] : files) testing_support::write_file(dir / "src" / path, text);
  auto faults = layer_faults(dir / "src");
  std::sort(faults.begin(), faults.end());
  return faults;
}

TEST(Layers, TheCheckSeesAnUpwardASidewaysAndAnUnplacedInclude) {
  const auto faults = faults_of({
      {"core/a.h", "#include \"records/r.h\"\n#include <vector>\n"},
      {"records/r.h", "  #  include \"core/a.h\"\n#include \"r2.h\"\n"},
      {"records/r2.h", ""},
      {"sync/s.cpp", "#include \"crash/c.h\"\n#include \"net/agent.h\"\n"},
      {"crash/c.h", ""},
      {"net/agent.h", "#include \"records/r.h\"\n"},
      {"newthing/n.h", ""},
  });
  EXPECT_EQ(faults, (std::vector<std::string>{
                        "core/a.h includes records/r.h: core may not build on records",
                        "newthing/n.h: the folder newthing has no layer",
                        "sync/s.cpp includes crash/c.h: sync may not build on crash",
                    }))
      << joined(faults);
}

TEST(Layers, TheWindowsRoomsAreLayersOfTheirOwn) {
  const auto faults = faults_of({
      {"window/framework/kit.h", "#include \"window/app/app.h\"\n"},
      {"window/app/app.h", "#include \"window/framework/kit.h\"\n"},
      {"window/app/panel.cpp", "#include \"window/screens/main.h\"\n"},
      {"window/screens/main.h", "#include \"window/app/app.h\"\n#include \"window/framework/kit.h\"\n"},
      {"window/loose.cpp", ""},
  });
  EXPECT_EQ(faults, (std::vector<std::string>{
                        "window/app/panel.cpp includes window/screens/main.h: window/app may not build on "
                        "window/screens",
                        "window/framework/kit.h includes window/app/app.h: window/framework may not build on "
                        "window/app",
                        "window/loose.cpp: the folder window has no layer",
                    }))
      << joined(faults);
}

}  // namespace
