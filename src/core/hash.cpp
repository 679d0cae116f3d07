#include "core/hash.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/text.h"

namespace {
constexpr std::size_t kFileChunk = 1 << 20;
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx_);
    throw std::runtime_error("SHA-256 is not available");
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::update(std::string_view bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(ctx_, bytes.data(), bytes.size());
}

std::string Sha256::hex_final() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_, md, &len);
  return hex_text(std::string_view(reinterpret_cast<const char*>(md), len));
}

std::string hex_text(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string hex_digest(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.hex_final();
}

tl::expected<std::string, std::string> sha256_file(const std::filesystem::path& path) {
  auto fail = [&](int e) {
    return tl::unexpected(fmt::format("{}: {}", path_text(path), std::generic_category().message(e ? e : EIO)));
  };
  try {
    errno = 0;
#ifdef _WIN32
    std::FILE* f = _wfopen(path.c_str(), L"rb");
#else
    std::FILE* f = std::fopen(path.c_str(), "rb");
#endif
    if (!f) return fail(errno);
    // Whole 1 MiB reads straight into our buffer: no second buffer in between.
    std::setvbuf(f, nullptr, _IONBF, 0);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(f, &std::fclose);
    Sha256 h;
    std::vector<char> buf(kFileChunk);
    for (;;) {
      const std::size_t got = std::fread(buf.data(), 1, buf.size(), f);
      if (got > 0) h.update(std::string_view(buf.data(), got));
      if (got < buf.size()) {
        if (std::ferror(f)) return fail(errno);
        break;
      }
    }
    return h.hex_final();
  } catch (const std::exception& e) {
    return tl::unexpected(fmt::format("{}: {}", path_text(path), e.what()));
  }
}
