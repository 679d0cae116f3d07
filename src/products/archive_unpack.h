#pragma once
// Unpacking a product's zip archive into its staging folder, entries spread over
// several threads. Runs on the product job's thread (or the headless mode's), which
// waits for the threads it starts.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace q472 {

class TreeFlush;

// The safe form of an archive entry's name: root and drive dropped, "." parts
// dropped, each ".." removes the part before it. None when the name holds a NUL or
// ".." would climb above the top. Both separators count, so a name means the same on
// every platform.
std::optional<std::string> safe_entry_name(std::string_view name);

// One entry that an early pass over the archive (archive_stream.h) read through whole
// while it downloaded, in the archive's order: its own header's facts, and its bytes
// checked against them (size and CRC-32).
struct StreamedEntry {
  std::string raw_name;  // as stored
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t packed_size = 0;
  std::uint64_t size = 0;
};

struct UnpackFailure {
  enum Kind {
    Failed,   // text: the reader's or the file system's
    Stopped,  // the stop flag was set
    Damaged,  // the archive's SHA-256 is not the one expected
  } kind;
  std::string text;
};

// Unpacks every entry of `archive` below `staging`, which comes into being with its
// first entry. Entries whose names have no safe form are skipped; a stored name
// ending in a separator is a folder. Each entry's bytes are checked by the archive
// reader (its checksum) and may not exceed the size the archive gives it; the whole
// must fit in the disk's free space before anything is written.
//
// With `sha256` (lowercase hex) the archive is hashed on a thread of its own while
// the others unpack, and the result is Damaged when the digest differs, whatever
// else failed: a caller places nothing from `staging` unless this succeeded.
// `threads` 0 means one per core, at most 8. After any failure `staging` is removed
// with everything in it, so no half-written entry stays behind; of several failing
// entries, the earliest in the archive that was reached gives the text. An archive
// with nothing to unpack (no entries, or none with a safe name) fails with "the
// archive is empty" and makes no staging folder.
//
// With `early`, the entries that an ArchiveFollower already unpacked into `staging`
// (archive_stream.h) are not unpacked again when the directory describes them the
// same way; when it does not, `staging` is emptied and everything is unpacked.
//
// With `flushed` (its root `staging`), each file is handed to it as soon as it is
// written.
//
// Success gives the names of the files written, each once.
tl::expected<std::vector<std::string>, UnpackFailure> unpack_archive(const std::filesystem::path& archive,
                                                 const std::filesystem::path& staging,
                                                 const std::optional<std::string>& sha256,
                                                 const std::atomic<bool>* stop, unsigned threads = 0,
                                                 const std::vector<StreamedEntry>* early = nullptr,
                                                 TreeFlush* flushed = nullptr);

}  // namespace q472
