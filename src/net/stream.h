#pragma once
// Streaming an answer's body somewhere, piece by piece: the one loop that reads,
// bounds, writes, hashes and counts every download. Callers turn the kind of
// failure into their own texts and decide what happens to the bytes they counted.
// Any thread; nothing here takes a lock.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "net/http.h"

namespace q472 {

// Where the body's pieces go, in order.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // A failure ends the stream as StreamFailure::Write with this text.
  virtual tl::expected<void, std::string> write(std::string_view piece) = 0;
};

// A sink made of a callable (the pack path's cutter, for example).
template <class F>
class CallbackSink final : public BodySink {
 public:
  explicit CallbackSink(F f) : f_(std::move(f)) {}
  tl::expected<void, std::string> write(std::string_view piece) override { return f_(piece); }

 private:
  F f_;
};

struct StreamChecks {
  // The body must be exactly this long; checked at its end.
  std::optional<std::uint64_t> size;
  // More body than this fails at once, before the piece that crosses it is written
  // or counted.
  std::optional<std::uint64_t> limit;
  // The body's SHA-256 must be this text exactly (the digest is lowercase hex).
  std::optional<std::string> sha256;
};

enum class StreamFailure {
  Stopped,   // the stop flag was set before a read
  Read,      // the transfer failed: detail is the client's description
  Create,    // the file could not be made: detail is the system's message
  Write,     // detail is the sink's text (for a file, the system's message)
  Close,     // the file's last writes failed: detail is the system's message
  Mismatch,  // too long, too short or another hash: detail says which
};

struct StreamError {
  StreamFailure kind;
  std::string detail;
  std::uint64_t counted = 0;  // bytes handed to the progress sink before the failure
};

// Called with the length of each piece once it is written.
using ByteSink = std::function<void(std::uint64_t)>;

// Reads the body in pieces of up to 32 KiB until it ends: the stop flag (when given)
// is read before every read; each piece is checked against the limit, written to the
// sink, hashed and counted. At the end the size and hash are checked. Success gives
// the number of bytes counted.
tl::expected<std::uint64_t, StreamError> stream_body(HttpResponse& body, BodySink& sink, const StreamChecks& checks,
                                                     const ByteSink& progress, const std::atomic<bool>* stop);

// stream_body into a file at `path`, made (or emptied) first and closed after the
// checks. The file is left as it is on failure: the caller decides whether a
// failed attempt's file goes (a Create failure made none). A file that is kept starts
// its way to the disk as it arrives (WritebackPacer) and once it is whole; one that is
// only read and then deleted (`kept` false: a product's archive) is left to the
// system, which then never writes it at all.
tl::expected<std::uint64_t, StreamError> stream_to_file(HttpResponse& body, const std::filesystem::path& path,
                                                        const StreamChecks& checks, const ByteSink& progress,
                                                        const std::atomic<bool>* stop, bool kept = true);

// ---- the unbuffered file the sinks write: every piece goes to the system as it comes
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using OutFile = std::unique_ptr<std::FILE, FileCloser>;

// Opens for writing, emptying the file; null (errno set) on failure.
OutFile open_for_writing(const std::filesystem::path& path);
// False (errno set) when not every byte was written.
bool write_all(std::FILE* f, std::string_view bytes);
// Closes the file; false (errno set) when the last writes failed.
bool close_file(OutFile& f);
// The system's message for an errno value (0 reads as an input/output error).
std::string os_message(int err);

}  // namespace q472
