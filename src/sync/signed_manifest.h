#pragma once
// The signed download list: fetched, its Ed25519 signature checked against this
// build's key, read as a Manifest. Blocks the calling thread.
#include <cstdint>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "records/records.h"
#include "net/http.h"

namespace q472 {

inline constexpr const char* kNotSignedText = "The download list is not signed by Q472: not installed.";
inline constexpr const char* kRefusedLoginText = "the server refused this login: log in again";

tl::expected<Manifest, std::string> fetch_signed_manifest(const HttpAgent& agent, const std::string& url,
                                                          const std::string& token);
// Same, against a given key text (tests; the default is this build's key).
tl::expected<Manifest, std::string> fetch_signed_manifest_with_key(const HttpAgent& agent,
                                                                   const std::string& url,
                                                                   const std::string& token,
                                                                   const std::string& key_hex);
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text);

}  // namespace q472
