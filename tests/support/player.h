#pragma once
// A player's folders for the launcher's watch and crash roads, each temporary: a home,
// the local application-data folder (where the game leaves its logs) and the install.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/test_support.h"
#include "support/tls_fixture.h"

namespace testing_support {

struct Player {
  TempDir home, local, install;
  std::filesystem::path logs() const { return local.path() / "Q472" / "logs"; }
  std::string dir_arg() const { return "--dir=" + install.path().string(); }
  // What a launcher child gets: these folders, none of the other Windows folders, and
  // the tests' CA (which only the test deployment's launcher trusts).
  std::map<std::string, std::optional<std::string>> env() const {
    return {{"HOME", home.path().string()},
            {"LOCALAPPDATA", local.path().string()},
            {"APPDATA", std::nullopt},
            {"USERPROFILE", std::nullopt},
            {"CURL_CA_BUNDLE", tls_files().ca.string()}};
  }
};

}  // namespace testing_support
