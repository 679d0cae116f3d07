#pragma once
// SHA-256 helpers. Any thread.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

typedef struct evp_md_ctx_st EVP_MD_CTX;

// SHA-256 of a file's bytes as 64 lowercase hex digits; the error names the failure.
tl::expected<std::string, std::string> sha256_file(const std::filesystem::path& path);
// SHA-256 of bytes as 64 lowercase hex digits.
std::string hex_digest(std::string_view bytes);

// Bytes as lowercase hex, two digits per byte, in order.
std::string hex_text(std::string_view bytes);

// A running SHA-256 for bodies that arrive in pieces. One thread at a time.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  // The digest of everything fed so far as 64 lowercase hex digits; call once
  // (then reset() before feeding it again).
  std::string hex_final();
  // Starts over with no bytes fed.
  void reset();

 private:
  EVP_MD_CTX* ctx_;
};

// Hashes file after file through one read buffer and one running digest, so that
// checking many small files costs no allocation per file. One thread at a time:
// give each hashing thread its own.
class FileHasher {
 public:
  FileHasher();
  // As sha256_file.
  tl::expected<std::string, std::string> sha256(const std::filesystem::path& path);

 private:
  std::unique_ptr<char[]> buffer_;
  Sha256 hash_;
};
