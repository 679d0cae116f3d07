/*
 * Turns the installed build into a refusal: installed_build reads the install folder's record, and
 * refuse_older_list compares a list's build against it, giving older_list_text only when the
 * list's build is strictly lower.
 */
#include "sync/older_list.h"

#include <fmt/format.h>

namespace q472 {

std::string older_list_text(std::int64_t list_build, std::int64_t installed_build) {
  return fmt::format("the download list is build {}, older than the installed build {}: not installed", list_build,
                     installed_build);
}

std::optional<std::int64_t> installed_build(const std::filesystem::path& install_dir) {
  if (auto installed = read_installed(install_dir)) return installed->build;
  return std::nullopt;
}

tl::expected<void, std::string> refuse_older_list(const Manifest& list, std::optional<std::int64_t> installed) {
  if (installed && list.build < *installed) return tl::unexpected(older_list_text(list.build, *installed));
  return {};
}

}  // namespace q472
