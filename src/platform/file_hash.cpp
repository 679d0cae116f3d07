#include "platform/file_hash.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <fmt/format.h>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "core/text.h"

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
  auto fail = [&](int e) {
    return tl::unexpected(fmt::format("{}: {}", path_text(path), std::generic_category().message(e ? e : EIO)));
  };
  try {
    hash_.reset();
#ifdef _WIN32
    errno = 0;
    std::FILE* f = _wfopen(path.c_str(), L"rb");
    if (!f) return fail(errno);
    // Whole 1 MiB reads straight into our buffer: no second buffer in between.
    std::setvbuf(f, nullptr, _IONBF, 0);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(f, &std::fclose);
    for (;;) {
      const std::size_t got = std::fread(buffer_.get(), 1, kFileChunk, f);
      if (got > 0) hash_.update(std::string_view(buffer_.get(), got));
      if (got < kFileChunk) {
        if (std::ferror(f)) return fail(errno);
        break;
      }
    }
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(errno);
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    for (;;) {
      const ssize_t got = ::read(fd, buffer_.get(), kFileChunk);
      if (got < 0) {
        if (errno == EINTR) continue;
        return fail(errno);
      }
      if (got == 0) break;
      hash_.update(std::string_view(buffer_.get(), static_cast<std::size_t>(got)));
    }
#endif
    return hash_.digest_final();
  } catch (const std::exception& e) {
    return tl::unexpected(fmt::format("{}: {}", path_text(path), e.what()));
  }
}
