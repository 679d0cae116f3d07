#pragma once
// The records of a download list and of a product's file list, with their JSON forms.
// Pure functions; any thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "core/hash.h"

namespace q472 {

struct Entry {
  std::string path;
  std::uint64_t size = 0;
  Sha256Digest sha256;
  std::optional<std::uint64_t> pack;
  std::uint64_t at = 0;
  std::string name;
  bool operator==(const Entry&) const = default;
};

struct Pack {
  Sha256Digest sha256;
  std::uint64_t size = 0;
  bool operator==(const Pack&) const = default;
};

struct Manifest {
  std::int64_t build = 0;
  std::string name;
  std::vector<Entry> files;
  std::vector<Pack> packs;
  std::optional<Entry> launcher;
  bool operator==(const Manifest&) const = default;
};

struct FileRow {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
  bool operator==(const FileRow&) const = default;
};

struct FileList {
  std::string version;
  std::string platform;
  std::vector<FileRow> files;
  bool operator==(const FileList&) const = default;
};

// Strict readers: the whole input is one JSON value; unknown keys are skipped; a
// repeated key, a wrong type or trailing data makes the document unreadable. The
// error text is the reader's description of the first fault with its line and column.
tl::expected<Manifest, std::string> read_manifest_json(std::string_view bytes);
tl::expected<FileList, std::string> read_file_list_json(std::string_view bytes);
// Compact writers with the keys in their fixed order.
std::string write_manifest_json(const Manifest& m);
// The same text handed to `sink` in pieces of some 64 KiB, in order: a long list's
// text is never held whole.
void write_manifest_json_pieces(const Manifest& m, const std::function<void(std::string_view)>& sink);
std::string write_file_list_json(const FileList& l);

// installed.json in the data folder of an install folder; none when missing or unreadable.
std::optional<Manifest> read_installed(const std::filesystem::path& install_dir);

// The list path rule: relative, and every component a plain name.
bool list_path_ok(std::string_view path);

}  // namespace q472
