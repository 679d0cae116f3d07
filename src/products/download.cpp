#include "products/download.h"

#include <fmt/format.h>

#include <fstream>
#include <system_error>
#include <vector>

#include "core/hash.h"
#include "core/text.h"
#include "products/product_list.h"

namespace {

std::string errno_text(const std::filesystem::path& path, std::string_view doing) {
  return fmt::format("{}: {} failed ({})", path_text(path), doing, std::error_code(errno, std::generic_category()).message());
}

}  // namespace

tl::expected<void, std::string> download_to_file(const HttpAgent& client, const std::string& url,
                                                 std::string_view host, const std::string& code,
                                                 const std::filesystem::path& path, std::string_view sha256,
                                                 std::uint64_t size, SharedProgress progress, const Flag& stop) {
  auto answer = http_get(client, url, host, code);
  if (!answer) return tl::unexpected(answer.error());

  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return tl::unexpected(errno_text(path, "creating the file"));

  std::uint64_t counted = 0;
  // Every failure from here on leaves no file and gives back what it counted.
  const auto fail = [&](std::string text) -> tl::expected<void, std::string> {
    file.close();
    std::error_code ec;
    std::filesystem::remove(path, ec);
    update_progress(progress, [&](Progress& p) { p.bytes_done -= std::min(p.bytes_done, counted); });
    return tl::unexpected(std::move(text));
  };
  const std::string damaged = fmt::format("{}: damaged (its hash does not match)", url);

  Sha256 hash;
  std::vector<char> buffer(65536);
  for (;;) {
    if (stop && stop->load()) return fail("Stopped.");
    auto got = answer->read(std::span<char>(buffer.data(), buffer.size()));
    if (!got) return fail(fmt::format("{}: {}", url, got.error()));
    if (*got == 0) break;
    file.write(buffer.data(), static_cast<std::streamsize>(*got));
    if (!file) return fail(errno_text(path, "writing"));
    hash.update(std::string_view(buffer.data(), *got));
    const std::uint64_t n = *got;
    update_progress(progress, [&](Progress& p) { p.bytes_done += n; });
    counted += n;
    if (size != 0 && counted > size) return fail(damaged);
  }
  if (size != 0 && counted != size) return fail(damaged);
  if (hash.hex_final() != to_lower_ascii(sha256)) return fail(damaged);
  file.close();
  if (!file) return fail(errno_text(path, "closing"));
  return {};
}
