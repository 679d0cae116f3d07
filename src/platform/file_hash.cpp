/*
 * sha256_file builds a one-off FileHasher for a single path. A FileHasher keeps one 1 MiB buffer
 * and one running digest across files, feeding the digest each block that read_file_in_blocks
 * hands back. Read failures and caught exceptions both become errors that begin with the path's
 * text.
 */
#include "platform/file_hash.h"

#include <fmt/format.h>

#include <memory>
#include <span>
#include <stdexcept>
#include <system_error>

#include "core/text.h"
#include "platform/file_stream.h"

namespace q472 {

namespace {
constexpr std::size_t kFileChunk = 1 << 20;
}  // namespace

tl::expected<std::string, std::string> sha256_file(const std::filesystem::path& path) {
  try {
    FileHasher hasher;
    return hasher.sha256(path);
  } catch (const std::exception& e) {
    return tl::unexpected(fmt::format("{}: {}", path_text(path), e.what()));
  }
}

// Not zeroed: every byte hashed was read first.
FileHasher::FileHasher() : buffer_(std::make_unique_for_overwrite<char[]>(kFileChunk)) {}

tl::expected<std::string, std::string> FileHasher::sha256(const std::filesystem::path& path) {
  return digest(path).map([](const Sha256Digest& d) { return d.hex(); });
}

tl::expected<Sha256Digest, std::string> FileHasher::digest(const std::filesystem::path& path) {
  try {
    // Reset first, so a digest left half-fed by an earlier failed file never mixes into this one.
    hash_.reset();
    if (const std::error_code ec = read_file_in_blocks(path, std::span<char>(buffer_.get(), kFileChunk),
                                                       [this](std::string_view block) { hash_.update(block); }))
      return tl::unexpected(fmt::format("{}: {}", path_text(path), ec.message()));
    return hash_.digest_final();
  } catch (const std::exception& e) {
    return tl::unexpected(fmt::format("{}: {}", path_text(path), e.what()));
  }
}

}  // namespace q472
