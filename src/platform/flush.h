#pragma once
// Getting written files onto the disk before a record names them: a rename alone
// can reach the disk before the file's bytes do, and a power cut then leaves the
// record naming empty files. One flush after a job's many files costs far less than
// one per file. Any thread; may take a while (it waits for the disk).
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <tl/expected.hpp>

namespace q472 {

// Pushes what the system still holds in memory for the files below `folder` onto the
// disk. POSIX: the whole file system that holds the folder (syncfs). Windows: the
// volume when the launcher may flush it, else every file below the folder one by one.
// The error is the system's message.
tl::expected<void, std::string> flush_file_system(const std::filesystem::path& folder);

// Pushes a folder's own entries (the names made, renamed or removed in it) onto the
// disk, so that a file renamed into it is still there after a power cut. POSIX: the
// folder's fsync. Windows: the volume when the launcher may flush it (NTFS keeps a
// folder's names in its journal), else nothing. The error is the system's message.
tl::expected<void, std::string> flush_folder(const std::filesystem::path& folder);

// Pushes one open file's bytes (stdio's buffer, then what the system holds) onto the
// disk, for a writer that wants them there before it goes on. The error is errno's.
std::error_code flush_file(std::FILE* file);
// Starts writing a finished file's bytes to the disk without waiting for them, so that
// a later flush finds little left to write: call it once every byte is written, before
// the file is closed. Nothing comes of a failure: the flush still writes what is left.
// POSIX: `fd` is the open file's descriptor. Windows: does nothing (the flush there
// goes file by file anyway).
void start_writeback(int fd);
void start_writeback(std::FILE* file);

}  // namespace q472
