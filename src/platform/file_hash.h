#pragma once
// SHA-256 of files read from the disk. Any thread.
#include <filesystem>
#include <memory>
#include <string>
#include <tl/expected.hpp>

#include "core/hash.h"

namespace q472 {

// SHA-256 of a file's bytes as 64 lowercase hex digits; the error names the failure.
tl::expected<std::string, std::string> sha256_file(const std::filesystem::path& path);

// Hashes file after file through one read buffer and one running digest, so that
// checking many small files costs no allocation per file. One thread at a time:
// give each hashing thread its own.
class FileHasher {
 public:
  FileHasher();
  // The file's digest; the error names the failure.
  tl::expected<Sha256Digest, std::string> digest(const std::filesystem::path& path);
  // As sha256_file.
  tl::expected<std::string, std::string> sha256(const std::filesystem::path& path);

 private:
  std::unique_ptr<char[]> buffer_;
  Sha256 hash_;
};

}  // namespace q472
