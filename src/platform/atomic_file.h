#pragma once
// Writing a file whole or not at all: the one writer of every record, marker and copied
// file. Any thread; never throws.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>

namespace q472 {

// Writes a file so that readers see the old whole file or the new whole file, never a
// torn one: the bytes go to "<name>.part" beside it, are flushed to the disk, the
// temporary gets `mode` (when given: before any byte is written, so a secret is never
// readable by others) and is renamed over the file. Any failure removes the temporary
// and gives the system's error; the file's folder must exist.
std::error_code write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                  std::optional<std::filesystem::perms> mode = std::nullopt);
// The same with the bytes written by `fill` into the open temporary (a copy streamed
// from another file); `fill` gives its own failure, or none.
std::error_code write_file_atomic(const std::filesystem::path& path,
                                  const std::function<std::error_code(std::FILE*)>& fill,
                                  std::optional<std::filesystem::perms> mode = std::nullopt);

}  // namespace q472
