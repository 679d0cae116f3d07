#pragma once
// The data folder, the bounds of the files read whole, and writing a file whole or not
// at all. Any thread; never throws.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

// The data folder of an install folder: where the launcher keeps its records and markers.
inline std::filesystem::path data_dir(const std::filesystem::path& install) { return install / ".q472"; }

// Files are read whole by read_plain_file (platform/plain_file.h): plain files only,
// opened without waiting, never past a bound. Each kind has its bound, far above what a
// real file holds; anything past it reads as the file's missing or unreadable case, so a
// link to a device or a runaway file never takes the memory.
//
// installed.json: the written form of a download list (at most 10 MiB as fetched); a list
// of 75,000 files writes about 11 MB.
inline constexpr std::uint64_t kInstalledFileLimit = 64ull << 20;
// account.json: a name, a token and an offline proof (and whatever other keys a tool
// left beside them, which are passed over).
inline constexpr std::uint64_t kAccountFileLimit = 16ull << 20;
// .product.json: a product's id, version, hash and file-list address.
inline constexpr std::uint64_t kProductRecordLimit = 16ull << 20;
// .files.json: a product's file list, as large as the library host may send one.
inline constexpr std::uint64_t kFileListLimit = 64ull << 20;
// launcher_updated: the version text of the launcher that replaced itself.
inline constexpr std::uint64_t kMarkerFileLimit = 64ull << 10;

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
