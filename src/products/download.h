#pragma once
// The streamed download of one file from the library host, with its size and SHA-256
// checks. Any thread; several may share one Progress (each locks it only to add or
// take back its own bytes).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "core/progress.h"
#include "net/http.h"

namespace q472 {

// Size 0 means any size. A failure after the answer removes the file and takes back
// from bytes_done exactly the bytes this call counted. For a product behind the
// access code (`needs_code`), the host's refusal reads as the code's own text.
tl::expected<void, std::string> download_to_file(const HttpAgent& client, const std::string& url,
                                                 std::string_view host, const std::string& code,
                                                 const std::filesystem::path& path, std::string_view sha256,
                                                 std::uint64_t size, SharedProgress progress, const Flag& stop,
                                                 bool needs_code = false);

}  // namespace q472
