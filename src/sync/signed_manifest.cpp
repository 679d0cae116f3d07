/*
 * Fetches the download list and accepts it only with a valid Ed25519 signature. The body's first
 * line is the signature in hex, and the rest is the list text. That text is verified with OpenSSL
 * against the configured public key before it is parsed. An unusable key, a 404, a malformed first
 * line and a bad signature all give the same not-signed text.
 */
#include "sync/signed_manifest.h"

#include <openssl/evp.h>
#include <fmt/format.h>

#include <memory>

#include "config/config.h"
#include "core/text.h"

namespace q472 {

namespace {

constexpr std::uint64_t kListLimit = 10 * 1024 * 1024;
// Twice the 64 bytes of an Ed25519 signature, as two hex digits make one byte.
constexpr std::size_t kSignatureDigits = 128;

bool ed25519_verify(const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& sig,
                    std::string_view message) {
  // Ed25519 public keys are 32 bytes and signatures 64; any other size fails before OpenSSL sees
  // it.
  if (key.size() != 32 || sig.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // No digest is named: Ed25519 verifies the whole message in one pass, hence the one-shot
  // EVP_DigestVerify below.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text) {
  // An odd count cannot make whole bytes; e.g. "0a1" fails, while "0aff" gives the bytes 10 and
  // 255.
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hex_digit_value(text[i]);
    const int lo = hex_digit_value(text[i + 1]);
    // Any character that is not a hex digit rejects the whole text, so no partial result is
    // returned.
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

tl::expected<Manifest, std::string> fetch_signed_manifest(const HttpAgent& agent, const std::string& url,
                                                          const std::string& token) {
  return fetch_signed_manifest_with_key(agent, url, token, std::string(manifest_key_hex()));
}

tl::expected<Manifest, std::string> fetch_signed_manifest_with_key(const HttpAgent& agent, const std::string& url,
                                                                   const std::string& token,
                                                                   const std::string& key_hex) {
  // No usable key: refuse before anything goes on the wire.
  const auto key = hex_decode(trim_whitespace(key_hex));
  if (!key || key->size() != 32) return tl::unexpected(std::string(kNotSignedText));

  HttpRequest req;
  req.url = url;
  // Error statuses come back as responses, so that 404 and 401 get their own texts below.
  req.fail_on_error_status = false;
  req.document = true;
  req.headers.emplace_back("x-q472-launcher", launcher_version());
  if (!token.empty()) req.headers.emplace_back("Authorization", fmt::format("Bearer {}", token));
  auto resp = agent.send(req);
  if (!resp) return tl::unexpected(fmt::format("the host: {}", resp.error().text));

  const int status = resp->status();
  if (status == 404) return tl::unexpected(std::string(kNotSignedText));
  if (status == 401) return tl::unexpected(std::string(kRefusedLoginText));
  if (status != 200) return tl::unexpected(fmt::format("the host said {}", status));

  // At most kListLimit bytes, that is 10 MiB, are read.
  auto body = resp->read_all(kListLimit);
  if (!body) return tl::unexpected(fmt::format("the manifest: {}", body.error()));
  const std::string_view all(*body);
  const auto lf = all.find('\n');
  // The newline must come right after 128 characters; e.g. a signature line ending in "\r\n" puts
  // it one further on and fails.
  if (lf == std::string_view::npos || lf != kSignatureDigits) return tl::unexpected(std::string(kNotSignedText));
  const auto sig = hex_decode(all.substr(0, kSignatureDigits));
  if (!sig) return tl::unexpected(std::string(kNotSignedText));
  // Everything after the newline is verified byte for byte, and the list is parsed only from that
  // same signed text.
  const std::string_view message = all.substr(lf + 1);
  if (!ed25519_verify(*key, *sig, message)) return tl::unexpected(std::string(kNotSignedText));
  auto manifest = read_manifest_json(message);
  if (!manifest) return tl::unexpected(fmt::format("the manifest: {}", manifest.error()));
  return std::move(*manifest);
}

}  // namespace q472
