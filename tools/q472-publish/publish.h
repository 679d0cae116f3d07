#pragma once
// Publishing a game build as a file-host site: every file as a blob named by its
// SHA-256, small files also grouped into packs, the signed download list and the news.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "records/records.h"

namespace q472_publish {

struct GameOptions {
  std::filesystem::path build_dir;
  std::filesystem::path site_dir;
  std::filesystem::path key_pem;  // Ed25519 private key
  std::int64_t build = 1;
  std::string name = "1";
  // Files smaller than this go into packs as well; 0 turns packs off.
  std::uint64_t pack_under = 1024 * 1024;
  // A pack is closed once it holds this many bytes.
  std::uint64_t pack_size = 32 * 1000 * 1000;
  // The launcher's own executable, published as the list's launcher row.
  std::optional<std::filesystem::path> launcher;
  std::string launcher_version;
  // The news document's text; a single welcome card when not given.
  std::optional<std::string> news_json;
};

// Writes blobs/, manifest-windows.signed and news.json into the site folder and
// returns the list it signed. The site's current list, when this key signed it, is
// the previous build: its packs are kept where every file they hold is still in the
// build with the same bytes, so that an update fetches packs of changed files only.
tl::expected<q472::Manifest, std::string> publish_game(const GameOptions& options);
// Same with the previous build's list already read (none: every pack is made anew).
tl::expected<q472::Manifest, std::string> publish_game(const GameOptions& options, const std::optional<q472::Manifest>& previous);

// The list the site serves now, checked against the key's public half; none when
// the site has no list yet.
tl::expected<std::optional<q472::Manifest>, std::string> previous_list(const std::filesystem::path& site_dir,
                                                                 const std::filesystem::path& key_pem);

// Makes an Ed25519 key pair: the private key as PEM into `pem_out`; gives the public
// key as 64 lowercase hex digits.
tl::expected<std::string, std::string> make_key_pair(const std::filesystem::path& pem_out);
// The public key of a private key PEM as 64 hex digits.
tl::expected<std::string, std::string> public_key_hex(const std::filesystem::path& pem);
// The Ed25519 signature of the bytes as 128 lowercase hex digits.
tl::expected<std::string, std::string> sign_hex(const std::filesystem::path& pem, std::string_view message);
// The signed list's bytes: signature, a line feed, the list's JSON.
tl::expected<std::string, std::string> signed_list(const std::filesystem::path& pem, const q472::Manifest& manifest);

// Command-line entries: args are the words after the command's name. Exit codes.
int keygen_command(const std::vector<std::string>& args);
int game_command(const std::vector<std::string>& args);

}  // namespace q472_publish
