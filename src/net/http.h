#pragma once
// The launcher's HTTP client (the agent), on libcurl.
//
// One HttpAgent is built per process road (window, --auto, --library-auto=, a crash
// upload) and copied into every worker: copies share one connection pool (a libcurl
// share handle for connections and DNS), so any thread may use its copy at any time.
// Certificates are always verified against the system's roots (on Windows the
// system's certificate store). The file named by CURL_CA_BUNDLE adds trust anchors
// to them only when the built-in deployment says so (`trust_env_ca`: the test and
// demo deployments, for their own CA); the shipped one trusts the system alone.
// Nothing turns verification off.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

namespace q472 {

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent with POST
  // A status of 400 or more is a failure of the request unless this is false.
  bool fail_on_error_status = true;
  // Redirects are followed (up to 10, HTTPS only) unless this is false. The headers
  // above are meant for the host of `url`: a redirect to another host (or port)
  // goes on without them, so a token or an access code never reaches a host it was
  // not given to.
  bool follow_redirects = true;
  // Overall time limit of the request, body included; none by default.
  std::optional<std::chrono::milliseconds> timeout;
  // A small document read whole (a list, the news): unless `timeout` says otherwise,
  // the agent's document limit bounds the whole request, and running out of it fails
  // the request as a cut connection does. Downloads into files leave this false and
  // keep only the stall rule, however long they take.
  bool document = false;
  // Refuses any scheme but HTTPS for this request (a body that carries a secret).
  bool https_only = false;
};

// Why a request failed. `status` is set when the failure is an error status
// (only when fail_on_error_status is true); `text` is the client's own description.
struct HttpError {
  std::optional<int> status;
  std::string text;
};

// An answer whose status line and headers have arrived; the body is pulled.
class HttpResponse {
 public:
  class Impl;
  explicit HttpResponse(std::unique_ptr<Impl> impl);
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();  // abandons the rest of the body

  int status() const;
  // A header's value (name compared without letter case), none when absent.
  std::optional<std::string> header(std::string_view name) const;

  // From now on, reading more than `limit` body bytes in all is a failure whose
  // text says so.
  void set_body_limit(std::uint64_t limit);
  // Reads the next piece of the (decoded) body into buf, at most buf.size() bytes;
  // 0 means the body has ended. A transport failure gives the client's description.
  tl::expected<std::size_t, std::string> read(std::span<char> buf);
  // Reads the rest of the body; more than `limit` bytes is a failure whose text
  // says so.
  tl::expected<std::string, std::string> read_all(std::uint64_t limit);

 private:
  std::unique_ptr<Impl> impl_;
};

// The description of a header that holds a byte no header may hold (control bytes
// but tab, and 127; in a name also ':' and white space); none when every header is
// sendable. A line break would add headers of its own to the request.
std::optional<std::string> bad_header_value(const HttpRequest& request);

// A transfer that moves no byte for this long fails, whatever its phase (waiting
// for the answer's head or in the middle of its body); one that keeps moving has
// no overall limit.
inline constexpr std::chrono::seconds kDefaultStallLimit{60};
// See HttpRequest::document.
inline constexpr std::chrono::seconds kDefaultDocumentLimit{180};

class HttpAgent {
 public:
  // parallel: the download settings' worker count (1 to 32); sizes the pool: at
  // most 2 x parallel + 4 idle connections kept in all (libcurl keeps no separate
  // count per host).
  // stall_limit: see kDefaultStallLimit (at least 1 s); document_limit: see
  // kDefaultDocumentLimit (at least 1 s).
  explicit HttpAgent(std::uint64_t parallel = 4, std::chrono::seconds stall_limit = kDefaultStallLimit,
                     std::chrono::seconds document_limit = kDefaultDocumentLimit);
  // Sends the request and returns once the answer's headers have arrived.
  // Connect time-out 20 s; gzip bodies are decoded; a POST body goes at once (no
  // "Expect: 100-continue"). A request whose headers are not
  // sendable (bad_header_value) fails before anything is sent.
  tl::expected<HttpResponse, HttpError> send(const HttpRequest& request) const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace q472
