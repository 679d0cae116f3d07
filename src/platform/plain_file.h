#pragma once
// The one way the launcher reads a file whole (its records and markers, a product's
// records, the game's crash file and log, the background's frames): only plain files
// (a link to one is followed unless the caller says otherwise), opened without waiting, never past a bound. A pipe would
// hold the reader until a writer came, a link to a device such as /dev/zero would feed
// it without end, and a folder has no bytes: each reads as absent. Any thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace q472 {

// What a symbolic link (on Windows any reparse point) in the file's own place means.
// Files in a folder that others write, such as the game's log folder, are read with
// Refuse: a link there could hand over any file the player may read (a key, a
// password store), so it reads as no file at all. Links in the folders above still
// count.
enum class FinalLink { Follow, Refuse };

// The size of a plain file; none for anything else or when its metadata cannot be read.
std::optional<std::uint64_t> plain_file_size(const std::filesystem::path& file, FinalLink link = FinalLink::Follow);

// The bytes of a plain file of at most `limit` bytes; none when it is missing, not a
// plain file, longer than `limit` or cannot be read to its end.
std::optional<std::string> read_plain_file(const std::filesystem::path& file, std::uint64_t limit,
                                           FinalLink link = FinalLink::Follow);

// The last `window` bytes of a plain file (all of it when it is shorter); none when it
// cannot be opened or is not a plain file. A read error ends the reading and keeps what
// came before it.
std::optional<std::string> read_plain_file_tail(const std::filesystem::path& file, std::uint64_t window,
                                                FinalLink link = FinalLink::Follow);

}  // namespace q472
