/*
 * stream_to_file opens an unbuffered file and wraps the writes to it in a CallbackSink, so
 * stream_body's loop drives every read, check, write and count. On success the file is closed.
 * errno is cleared before each system call, so os_message reports that call's own error, or EIO
 * when none was set.
 */
#include "net/stream.h"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "core/hash.h"
#include "platform/file_stream.h"
#include "platform/flush.h"

namespace q472 {

namespace {
// As much as the agent hands over at once (its receive buffer): a larger piece would
// only sit half empty in every transfer at the same time.
constexpr std::size_t kPiece = 32 * 1024;
}  // namespace

std::string os_message(int err) { return std::generic_category().message(err ? err : EIO); }

OutFile open_for_writing(const std::filesystem::path& path) {
  errno = 0;
  std::FILE* f = open_file_for_writing(path);
  // Unbuffered, so a full disk shows at the piece that meets it rather than at close.
  if (f) std::setvbuf(f, nullptr, _IONBF, 0);
  return OutFile(f);
}

bool write_all(std::FILE* f, std::string_view bytes) {
  errno = 0;
  return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
}

bool close_file(OutFile& f) {
  errno = 0;
  // release hands the pointer to fclose, so the deleter never closes it a second time.
  return std::fclose(f.release()) == 0;
}

tl::expected<std::uint64_t, StreamError> stream_body(HttpResponse& body, BodySink& sink, const StreamChecks& checks,
                                                     const ByteSink& progress, const std::atomic<bool>* stop) {
  std::uint64_t counted = 0;
  auto fail = [&](StreamFailure kind, std::string detail) {
    // counted is captured by reference, so each error carries the bytes counted up to its failure.
    return tl::unexpected(StreamError{kind, std::move(detail), counted});
  };
  Sha256 hash;
  std::vector<char> buf(kPiece);
  for (;;) {
    if (stop && stop->load()) return fail(StreamFailure::Stopped, {});
    auto n = body.read(buf);
    if (!n) return fail(StreamFailure::Read, std::move(n.error()));
    // The limit check below subtracts and cannot go under zero, since every counted piece passed
    // it: a limit of 100 with 90 counted leaves room for 10, so a 20-byte piece fails unwritten.
    if (*n == 0) break;
    // A host that sends more than was asked for is sending something else: it would
    // fill the disk if nothing stopped it.
    if (checks.limit && *n > *checks.limit - counted)
      return fail(StreamFailure::Mismatch, fmt::format("more than {} byte(s)", *checks.limit));
    const std::string_view piece(buf.data(), *n);
    if (auto w = sink.write(piece); !w) return fail(StreamFailure::Write, std::move(w.error()));
    if (checks.sha256) hash.update(piece);
    // Counted only after the sink took the piece, so a Write failure's count leaves it out.
    counted += *n;
    if (progress) progress(*n);
  }
  if (checks.size && counted != *checks.size)
    return fail(StreamFailure::Mismatch, fmt::format("{} byte(s), not {}", counted, *checks.size));
  if (checks.sha256 && hash.hex_final() != *checks.sha256) return fail(StreamFailure::Mismatch, "another hash");
  return counted;
}

tl::expected<std::uint64_t, StreamError> stream_to_file(HttpResponse& body, const std::filesystem::path& path,
                                                        const StreamChecks& checks, const ByteSink& progress,
                                                        const std::atomic<bool>* stop, bool kept) {
  OutFile out = open_for_writing(path);
  if (!out) return tl::unexpected(StreamError{StreamFailure::Create, os_message(errno), 0});
  WritebackPacer pacer;
  CallbackSink sink([&](std::string_view piece) -> tl::expected<void, std::string> {
    if (!write_all(out.get(), piece)) return tl::unexpected(os_message(errno));
    if (kept) pacer.wrote(out.get(), piece.size());
    return {};
  });
  auto streamed = stream_body(body, sink, checks, progress, stop);
  if (streamed && kept) start_writeback(out.get());
  // On a failed stream the file stays open until out's deleter closes it, with no error reported.
  if (streamed && !close_file(out)) return tl::unexpected(StreamError{StreamFailure::Close, os_message(errno), *streamed});
  return streamed;
}

}  // namespace q472
