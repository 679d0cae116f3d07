/*
 * Builds the text keys that compare paths: list paths split at both slash kinds, file system paths
 * split as this system does and folded to lower case where names ignore case.
 */
#include "sync/path_keys.h"

#include "core/text.h"
#include "platform/os.h"

namespace q472 {

namespace fs = std::filesystem;

std::string joined_parts(std::string_view path, std::string_view separators) {
  std::string key;
  key.reserve(path.size());
  for_each_part(path, separators, [&](std::string_view comp) {
    if (!key.empty()) key += '/';
    key += comp;
  });
  return key;
}

std::string path_key(const fs::path& rel) {
  std::string key;
  for (const fs::path& comp : rel) {
    if (comp.empty() || comp == ".") continue;
    if (!key.empty()) key += '/';
    key += path_text(comp);
  }
  return file_names_ignore_case() ? to_lower_ascii(key) : key;
}

std::string path_key_of_text(std::string_view text) {
#ifndef _WIN32
  // A relative text on a case-sensitive system splits only at "/", so joined_parts gives
  // path_key's own result without a path object; e.g. "a//./b" becomes "a/b" either way.
  if (!file_names_ignore_case() && !text.starts_with('/')) return joined_parts(text, kSystemSeparators);
#endif
  return path_key(utf8_path(text));
}

std::string list_path_key(std::string_view path) { return joined_parts(path, "/\\"); }

}  // namespace q472
