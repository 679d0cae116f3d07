#pragma once
// SHA-256 helpers. Any thread.
#include <filesystem>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

// SHA-256 of a file's bytes as 64 lowercase hex digits; the error names the failure.
tl::expected<std::string, std::string> sha256_file(const std::filesystem::path& path);
// SHA-256 of bytes as 64 lowercase hex digits.
std::string hex_digest(std::string_view bytes);
