/*
 * Wraps OpenSSL's EVP digest interface as a running SHA-256 and converts a digest between its text
 * and its 32 bytes. Sha256 holds one context: update feeds it, and digest_final finishes it into a
 * Sha256Digest. hex_final and hex_digest take that same path and then write the bytes as lowercase
 * hex. The text constructor of Sha256Digest keeps 64 lowercase hex digits as bytes and keeps any
 * other text as written.
 */
#include "core/hash.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "core/text.h"

namespace q472 {

namespace {
// Fetched once: naming the algorithm at every start would look it up again each time.
const EVP_MD* sha256_md() {
  // The lookup runs once per process; when the fetch finds nothing, the built-in SHA-256 is used
  // instead.
  static const EVP_MD* md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched ? fetched : EVP_sha256();
  }();
  return md;
}
}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  // EVP_MD_CTX_free accepts null, so one call covers both a failed allocation and a failed start;
  // the destructor never runs after the constructor throws.
  if (!ctx_ || EVP_DigestInit_ex(ctx_, sha256_md(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx_);
    throw std::runtime_error("SHA-256 is not available");
  }
}

void Sha256::reset() {
  if (EVP_DigestInit_ex(ctx_, sha256_md(), nullptr) != 1) throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::update(std::string_view bytes) {
  // Feeding no bytes changes no digest, so the call is skipped.
  if (!bytes.empty()) EVP_DigestUpdate(ctx_, bytes.data(), bytes.size());
}

namespace {
// Bytes as lowercase hex, appended to `out`.
void append_hex_text(std::string& out, std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
}
}  // namespace

std::string Sha256::hex_final() { return digest_final().hex(); }

Sha256Digest Sha256::digest_final() {
  Sha256Digest::Bytes md{};
  unsigned int len = 0;
  unsigned char full[EVP_MAX_MD_SIZE];
  EVP_DigestFinal_ex(ctx_, full, &len);
  std::memcpy(md.data(), full, std::min<std::size_t>(len, md.size()));
  return Sha256Digest::of_bytes(md);
}

Sha256Digest::Sha256Digest(std::string_view text) {
  if (text.empty()) return;
  Bytes bytes{};
  // A digest needs 64 characters for 32 bytes; any other length skips the loop and keeps the text
  // as written.
  bool digest = text.size() == 2 * bytes.size();
  for (std::size_t i = 0; digest && i < bytes.size(); ++i) {
    // Capitals are text of their own: they never equal what hex_text writes.
    const char hi = text[2 * i], lo = text[2 * i + 1];
    const int h = hex_digit_value(hi), l = hex_digit_value(lo);
    // (h | l) is negative when either value is negative, so one test covers both characters.
    digest = (h | l) >= 0 && !(hi >= 'A' && hi <= 'F') && !(lo >= 'A' && lo <= 'F');
    bytes[i] = static_cast<unsigned char>(h * 16 + l);
  }
  if (digest)
    form_ = bytes;
  else
    form_ = std::string(text);
}

Sha256Digest Sha256Digest::of_bytes(const Bytes& bytes) noexcept {
  Sha256Digest d;
  d.form_ = bytes;
  return d;
}

std::string Sha256Digest::hex() const {
  std::string out;
  append_hex(out);
  return out;
}

void Sha256Digest::append_hex(std::string& out) const {
  if (const auto* text = std::get_if<std::string>(&form_))
    out += *text;
  else if (const Bytes* raw = bytes())
    append_hex_text(out, std::string_view(reinterpret_cast<const char*>(raw->data()), raw->size()));
}

std::size_t Sha256Digest::hex_size() const {
  if (const auto* text = std::get_if<std::string>(&form_)) return text->size();
  // A default digest holds neither form, so its size is 0.
  return bytes() ? 2 * std::tuple_size_v<Bytes> : 0;
}

std::string hex_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  append_hex_text(out, bytes);
  return out;
}

std::string hex_digest(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.hex_final();
}

}  // namespace q472
