#pragma once
// What stands where this build's files go, and what the previous build left that
// names one of them under another spelling. The sync's thread only.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/progress.h"
#include "records/records.h"
#include "sync/path_keys.h"

// Makes room for the wanted files where the previous build left something of the
// other kind: a file where a folder must go, or a folder where a file must go. Only
// what the previous list named (and the new one does not) is removed; anything else
// in the way ends the sync with a text that names it. Gives that text, or nothing.
std::optional<std::string> clear_the_way(const std::filesystem::path& install, const std::vector<const Entry*>& wanted,
                                         const std::set<std::string>& old_keys, const PathKeys& listed,
                                         SharedProgress& progress);

// Paths of the new list that may name the same file as `old`: another spelling of
// the same path, or on a file system that ignores letter case another case.
class SameFileGuard {
 public:
  SameFileGuard(const std::filesystem::path& install, const Manifest& m);
  bool names_a_listed_file(const std::string& old) const;

 private:
  std::filesystem::path install_;
  std::map<std::string, std::vector<std::string>> by_lower_;
};
