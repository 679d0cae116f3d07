#pragma once
// Files written and read as a stream of bytes from their start: the atomic writer's
// temporary and the files that are hashed. Any thread; the errors are errno's.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <system_error>

namespace q472 {

// The error of a failed C-library or system call from errno; an input/output error
// where errno says nothing.
inline std::error_code errno_code(int err) { return {err ? err : EIO, std::generic_category()}; }

// Opens `path` for writing from its start, made or emptied, as a C stream; null with
// errno set when the system refuses.
std::FILE* open_file_for_writing(const std::filesystem::path& path);
// Opens `path` for reading from its start as a C stream; null with errno set when the
// system refuses.
std::FILE* open_file_for_reading(const std::filesystem::path& path);

// Reads the file from its start to its end straight into `buffer`, a block at a time,
// and hands `take` each block in order. Whatever `take` throws comes out of the call,
// the file closed.
std::error_code read_file_in_blocks(const std::filesystem::path& path, std::span<char> buffer,
                                    const std::function<void(std::string_view)>& take);

}  // namespace q472
