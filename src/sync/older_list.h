#pragma once
// A signed list older than the installed build is refused: a host, or anyone who kept
// an old signed list, could otherwise put an old build (and its launcher) back in
// place of a newer one. A list of the same build is accepted: that is a repair.
// A team rolls back on purpose by publishing the old files under a higher number.
// Any thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "records/records.h"

namespace q472 {

// "the download list is build {}, older than the installed build {}: not installed"
std::string older_list_text(std::int64_t list_build, std::int64_t installed_build);

// The build recorded in the install folder's installed state; none when there is none.
std::optional<std::int64_t> installed_build(const std::filesystem::path& install_dir);

// The refusal text when the list is older than the installed build; nothing to say
// when there is no installed build or the list is not older.
tl::expected<void, std::string> refuse_older_list(const Manifest& list, std::optional<std::int64_t> installed);

}  // namespace q472
