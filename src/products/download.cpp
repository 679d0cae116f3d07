/*
 * Downloads one file from the library host by streaming the answer of http_get into a file, while
 * stream_to_file checks its size and SHA-256 and reports each chunk, which is added to the shared
 * progress. When a product behind the access code is refused, access_code_refusal turns the
 * refusal into its own text. Any later failure, except a failed file creation, removes the partial
 * file and takes back the bytes it counted before the error text is returned.
 */
#include "products/download.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "core/text.h"
#include "net/stream.h"
#include "products/product_list.h"

namespace q472 {

tl::expected<void, std::string> download_to_file(const HttpAgent& client, const std::string& url,
                                                 std::string_view host, const std::string& code,
                                                 const std::filesystem::path& path, std::string_view sha256,
                                                 std::uint64_t size, SharedProgress progress, const Flag& stop,
                                                 bool needs_code) {
  int status = 0;
  auto answer = http_get(client, url, host, code, false, &status);
  if (!answer) {
    if (auto refused = access_code_refusal(needs_code, code, status)) return tl::unexpected(std::move(*refused));
    return tl::unexpected(answer.error());
  }

  StreamChecks checks;
  // With size 0 neither the exact size nor the limit is set, so an answer of any length passes and
  // only the hash decides.
  if (size != 0) {
    checks.size = size;
    checks.limit = size;
  }
  checks.sha256 = to_lower_ascii(sha256);
  auto got = stream_to_file(
      *answer, path, checks, [&](std::uint64_t n) { update_progress(progress, [&](Progress& p) { p.bytes_done += n; }); },
      stop.get());
  if (got) return {};
  const StreamError& e = got.error();
  if (e.kind == StreamFailure::Create)
    return tl::unexpected(fmt::format("{}: creating the file failed ({})", path_text(path), e.detail));
  // Every failure from here on leaves no file and gives back what it counted.
  std::error_code ec;
  std::filesystem::remove(path, ec);
  const std::uint64_t counted = e.counted;
  // The take-back is clamped so bytes_done never wraps: with 500 done and 700 counted, it becomes
  // 0 rather than a huge unsigned value.
  update_progress(progress, [&](Progress& p) { p.bytes_done -= std::min(p.bytes_done, counted); });
  switch (e.kind) {
    case StreamFailure::Stopped: return tl::unexpected(std::string("Stopped."));
    case StreamFailure::Read: return tl::unexpected(fmt::format("{}: {}", url, e.detail));
    case StreamFailure::Write: return tl::unexpected(fmt::format("{}: writing failed ({})", path_text(path), e.detail));
    case StreamFailure::Close: return tl::unexpected(fmt::format("{}: closing failed ({})", path_text(path), e.detail));
    default: return tl::unexpected(fmt::format("{}: damaged (its hash does not match)", url));
  }
}

}  // namespace q472
