#pragma once
// SHA-256 helpers. Any thread. Hashing a file: platform/file_hash.h.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <variant>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace q472 {

// The SHA-256 a list names for a file or a blob. A list gives it as text; the usual
// text, 64 lowercase hex digits, is held as the 32 bytes it spells, because a list of
// many files holds one per file. Any other text (empty, capitals, not a digest at all)
// is kept as written: it is written back unchanged, compares equal only to that same
// text, and so never matches a computed digest. Text goes in and comes out only by
// name, so that no comparison makes a digest or a text behind the reader's back.
class Sha256Digest {
 public:
  using Bytes = std::array<unsigned char, 32>;

  Sha256Digest() = default;
  explicit Sha256Digest(std::string_view text);
  static Sha256Digest of_bytes(const Bytes& bytes) noexcept;

  // The text as the list gave it.
  std::string hex() const;
  void append_hex(std::string& out) const;
  std::size_t hex_size() const;
  bool empty() const { return std::holds_alternative<std::monostate>(form_); }
  void clear() { form_ = std::monostate{}; }
  // The 32 bytes, when the text was 64 lowercase hex digits; none otherwise.
  const Bytes* bytes() const { return std::get_if<Bytes>(&form_); }

  // Exact text: letter case counts.
  friend bool operator==(const Sha256Digest& a, const Sha256Digest& b) = default;

 private:
  // No text, the digest's bytes, or any other text as written.
  std::variant<std::monostate, Bytes, std::string> form_;
};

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
  // The same digest as bytes; call once, as hex_final.
  Sha256Digest digest_final();
  // Starts over with no bytes fed.
  void reset();

 private:
  EVP_MD_CTX* ctx_;
};

}  // namespace q472
