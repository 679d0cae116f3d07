#pragma once
// The data folder and the bounds of the files read whole. Any thread; never throws.
#include <cstdint>
#include <filesystem>
#include <string>

namespace q472 {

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

}  // namespace q472
