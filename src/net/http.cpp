// The agent on libcurl.
//
// [SECTION] the shared pool: one CURLSH per agent (connections, DNS)
// [SECTION] one transfer: an easy handle driven by its own multi handle, so the
//           body can be pulled piece by piece; the write callback copies straight
//           into the reader's buffer, keeps what does not fit, and pauses the
//           transfer while it keeps enough unread bytes
// [SECTION] HttpResponse and HttpAgent
#include "net/http.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <mutex>
#include <strings.h>

#include "config/config.h"
#include "platform/os.h"

namespace q472 {

namespace {

// Unread decoded bytes kept per transfer (beside the reader's own buffer) before the
// transfer is paused. Each parallel transfer holds this much: small, since a TLS
// record hands over at most 16 KiB at a time anyway.
constexpr std::size_t kBufferedBody = 32 * 1024;
// libcurl's receive buffer per transfer; TLS gives no more than one record per read.
constexpr long kReceiveBuffer = 32 * 1024;
constexpr long kConnectTimeoutMs = 20000;
constexpr long kMaxRedirects = 10;
// Without reading ahead, OpenSSL asks the socket twice per record (its head, then its
// body); with it, one read takes in as many records as have arrived and fit here.
// Every connection holds this much: four records' room reads as few times as eight.
constexpr long kTlsReadAhead = 64 * 1024;

CURLcode tune_tls(CURL*, void* ssl_ctx, void*) {
  SSL_CTX_set_read_ahead(static_cast<SSL_CTX*>(ssl_ctx), 1);
  SSL_CTX_set_default_read_buffer_len(static_cast<SSL_CTX*>(ssl_ctx), kTlsReadAhead);
  return CURLE_OK;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The host of a URL as a player would type it: its name or address, with the port
// when the URL names one; the URL itself when it cannot be read.
std::string where_of(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return url;
  std::string out = url;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      out = host;
      if (curl_url_get(u, CURLUPART_PORT, &port, 0) == CURLUE_OK) out += fmt::format(":{}", port);
    }
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return out;
}

// What went wrong, once and in a player's words. libcurl's own texts say it twice
// ("Couldn't connect to server (Failed to connect to … : Couldn't connect to
// server)"); its detail is kept only where it tells more than the kind, as for a
// certificate.
std::string failure_text(CURLcode code, const char* errbuf, const std::string& where, long stall_seconds) {
  std::string detail = errbuf ? errbuf : "";
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: return fmt::format("the host {} could not be found", where);
    case CURLE_COULDNT_CONNECT: return fmt::format("could not connect to {}", where);
    case CURLE_OPERATION_TIMEDOUT:
      if (detail.find("too slow") != std::string::npos)
        return fmt::format("{} sent nothing for {} s (too slow), given up", where, stall_seconds);
      if (detail.rfind("Connection timed out", 0) == 0 || detail.rfind("Failed to connect", 0) == 0)
        return fmt::format("could not connect to {}: no answer within {} s", where, kConnectTimeoutMs / 1000);
      return fmt::format("the connection to {} was cut: the answer took too long", where);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
      return fmt::format("no secure connection to {}: {}", where, detail.empty() ? curl_easy_strerror(code) : detail);
    case CURLE_SEND_ERROR: return fmt::format("the connection to {} was cut while sending", where);
    case CURLE_RECV_ERROR: return fmt::format("the connection to {} was cut", where);
    case CURLE_PARTIAL_FILE: return fmt::format("the connection to {} was cut before the answer's end", where);
    case CURLE_GOT_NOTHING: return fmt::format("{} closed the connection without an answer", where);
    case CURLE_BAD_CONTENT_ENCODING: return fmt::format("{} sent a body that could not be unpacked", where);
    default: break;
  }
  // Anything else: libcurl's detail where it has one (it names the case), else its
  // general text.
  return detail.empty() ? std::string(curl_easy_strerror(code)) : detail;
}

}  // namespace

// ---------------------------------------------------------------- [SECTION] pool
struct HttpAgent::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  long max_connects = 12;
  long stall_seconds = 60;
  std::chrono::milliseconds document_limit{kDefaultDocumentLimit};

  Shared(std::uint64_t parallel, std::chrono::seconds stall_limit, std::chrono::seconds document) {
    global_init();
    stall_seconds = static_cast<long>(std::max<std::chrono::seconds::rep>(stall_limit.count(), 1));
    document_limit = std::max<std::chrono::milliseconds>(document, std::chrono::seconds(1));
    max_connects = static_cast<long>(std::clamp<std::uint64_t>(parallel, 1, 32) * 2 + 4);
    share = curl_share_init();
    if (!share) return;
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    // TLS sessions are not shared: with this libcurl and OpenSSL 3 a shared session
    // is read during another thread's handshake outside the share lock (a data race
    // that ThreadSanitizer shows). Connections are shared, so a session is rarely
    // needed anyway: a reused connection needs no handshake.
  }
  ~Shared() {
    if (share) curl_share_cleanup(share);
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    auto* self = static_cast<Shared*>(user);
    self->locks[static_cast<std::size_t>(data) % self->locks.size()].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    auto* self = static_cast<Shared*>(user);
    self->locks[static_cast<std::size_t>(data) % self->locks.size()].unlock();
  }
};

// ---------------------------------------------------------------- [SECTION] transfer
class HttpResponse::Impl {
 public:
  std::shared_ptr<HttpAgent::Shared> shared;  // keeps the pool alive while the handle uses it
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* header_list = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  std::string where;  // the host, for the failure's text
  // When a byte (of the head or the body) last came while the transfer was driven.
  std::chrono::steady_clock::time_point last_moved;
  bool connected = false;  // the request is on its way: the connect time-out is done

  bool headers_done = false;
  bool done = false;
  bool paused = false;
  CURLcode result = CURLE_OK;
  std::uint64_t arrived = 0;  // bytes of heads and bodies handed over so far

  std::vector<std::pair<std::string, std::string>> headers;  // of the latest answer
  std::string buffer;
  std::size_t offset = 0;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> limit;
  // The reader's buffer while a read waits: arriving bytes go there first.
  char* target = nullptr;
  std::size_t target_room = 0;
  std::size_t target_filled = 0;

  ~Impl() {
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    if (header_list) curl_slist_free_all(header_list);
  }

  std::size_t unread() const { return buffer.size() - offset; }

  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto* self = static_cast<Impl*>(user);
    const std::size_t len = size * n;
    self->last_moved = std::chrono::steady_clock::now();
    self->arrived += len;
    std::string_view line(data, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      self->headers.clear();
    } else if (line.empty()) {
      long code = 0;
      curl_easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &code);
      const bool interim = code >= 100 && code < 200;
      if (!interim) self->headers_done = true;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string name(line.substr(0, colon));
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      self->headers.emplace_back(std::move(name), std::string(value));
    }
    return len;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* self = static_cast<Impl*>(user);
    const std::size_t len = size * n;
    self->headers_done = true;
    self->last_moved = std::chrono::steady_clock::now();
    // Bytes already kept go out first; only then may new ones skip the queue.
    const std::size_t room = self->unread() == 0 ? self->target_room - self->target_filled : 0;
    if (len > room && self->unread() >= kBufferedBody) {
      self->paused = true;
      return CURL_WRITEFUNC_PAUSE;  // libcurl keeps this piece and hands it over again
    }
    const std::size_t direct = std::min(len, room);
    if (direct > 0) {
      std::memcpy(self->target + self->target_filled, data, direct);
      self->target_filled += direct;
    }
    self->arrived += len;
    if (direct == len) return len;
    if (self->offset > 0 && self->offset == self->buffer.size()) {
      self->buffer.clear();
      self->offset = 0;
    } else if (self->offset > kBufferedBody) {
      self->buffer.erase(0, self->offset);
      self->offset = 0;
    }
    self->buffer.append(data + direct, len - direct);
    return len;
  }

  // Runs the transfer until `ready` holds or it has ended.
  // The stall rule is kept here, to the second: libcurl's own low-speed check
  // averages over its last few seconds, so a burst before the silence would put the
  // end off by up to five seconds more than the limit. Time spent outside (the
  // reader busy with what it has) is not the host's silence.
  template <class Ready>
  void drive(Ready ready) {
    const std::chrono::seconds stall(shared->stall_seconds);
    last_moved = std::chrono::steady_clock::now();
    // The TLS layer reads ahead: whole records may wait in its buffer, which libcurl
    // does not see (it reads only when the socket is readable). Pausing and resuming
    // makes it read without asking the socket. A forced read that brought nothing
    // means a record still half on its way: then the socket is waited for, not spun on.
    std::optional<std::uint64_t> arrived_at_force;
    const auto force_worth_it = [&] { return arrived != arrived_at_force && tls_holds_unread(); };
    while (!done && !ready()) {
      if (!paused && force_worth_it()) {
        arrived_at_force = arrived;
        curl_easy_pause(easy, CURLPAUSE_RECV);
        curl_easy_pause(easy, CURLPAUSE_CONT);
      }
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) {
        finish(CURLE_RECV_ERROR);
        std::snprintf(errbuf, sizeof errbuf, "%s", curl_multi_strerror(mc));
        return;
      }
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) finish(msg->data.result);
      }
      if (done || ready()) return;
      if (paused) return;  // waiting for the reader to make room
      if (force_worth_it()) continue;
      if (!connected) {
        // The connection (and its handshake) has a time-out of its own; the
        // silence is counted from the request on.
        curl_off_t pre = 0;
        if (curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pre) == CURLE_OK && pre > 0) {
          connected = true;
          last_moved = std::chrono::steady_clock::now();
        }
      } else if (std::chrono::steady_clock::now() - last_moved >= stall) {
        finish(CURLE_OPERATION_TIMEDOUT);
        std::snprintf(errbuf, sizeof errbuf, "too slow: nothing moved for %ld s", shared->stall_seconds);
        return;
      }
      curl_multi_poll(multi, nullptr, 0, 200, nullptr);
    }
  }

  bool tls_holds_unread() const {
    curl_tlssessioninfo* info = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info) return false;
    if (info->backend != CURLSSLBACKEND_OPENSSL || !info->internals) return false;
    return SSL_has_pending(static_cast<SSL*>(info->internals)) == 1;
  }

  void finish(CURLcode code) {
    done = true;
    result = code;
  }

  std::string error_text() const {
    if (result == CURLE_HTTP_RETURNED_ERROR) return fmt::format("the host said {}", status());
    return failure_text(result, errbuf, where, shared->stall_seconds);
  }

  long status() const {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }
};

// ---------------------------------------------------------------- [SECTION] response
HttpResponse::HttpResponse(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

int HttpResponse::status() const { return static_cast<int>(impl_->status()); }

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  const std::string wanted(name);
  for (const auto& [k, v] : impl_->headers)
    if (strcasecmp(k.c_str(), wanted.c_str()) == 0) return v;
  return std::nullopt;
}

void HttpResponse::set_body_limit(std::uint64_t limit) { impl_->limit = limit; }

tl::expected<std::size_t, std::string> HttpResponse::read(std::span<char> buf) {
  Impl& t = *impl_;
  if (buf.empty()) return 0;
  std::size_t n = 0;
  if (t.unread() > 0) {
    n = std::min(buf.size(), t.unread());
    std::memcpy(buf.data(), t.buffer.data() + t.offset, n);
    t.offset += n;
  } else if (!t.done) {
    // The bytes that arrive now land in `buf` itself; only what does not fit is kept.
    t.target = buf.data();
    t.target_room = buf.size();
    t.target_filled = 0;
    struct Untarget {
      HttpResponse::Impl& t;
      ~Untarget() {
        t.target = nullptr;
        t.target_room = t.target_filled = 0;
      }
    } untarget{t};
    if (t.paused) {
      t.paused = false;
      curl_easy_pause(t.easy, CURLPAUSE_CONT);  // may hand over the kept piece at once
    }
    t.drive([&] { return t.target_filled > 0; });
    n = t.target_filled;
  }
  if (n == 0) {
    if (t.result != CURLE_OK) return tl::unexpected(t.error_text());
    return 0;
  }
  t.received += n;
  if (t.limit && t.received > *t.limit)
    return tl::unexpected(fmt::format("the body is longer than {} byte(s)", *t.limit));
  return n;
}

tl::expected<std::string, std::string> HttpResponse::read_all(std::uint64_t limit) {
  std::string out;
  // Room for a body whose length the head gives is made once: grown by doubling, the
  // old copy and the new one would be held at once, twice a build's list.
  if (const auto length = header("Content-Length")) {
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
    if (ec == std::errc() && end == length->data() + length->size() && n <= limit) out.reserve(n);
  }
  std::vector<char> chunk(64 * 1024);
  for (;;) {
    auto n = read(chunk);
    if (!n) return tl::unexpected(n.error());
    if (*n == 0) return out;
    if (out.size() + *n > limit) return tl::unexpected(fmt::format("the body is longer than {} byte(s)", limit));
    out.append(chunk.data(), *n);
  }
}

// ---------------------------------------------------------------- [SECTION] agent
std::optional<std::string> bad_header_value(const HttpRequest& request) {
  for (const auto& [name, value] : request.headers) {
    for (unsigned char c : name) {
      if (c <= 32 || c == ':' || c == 127) {
        return fmt::format("a header name holds a byte ({}) that no header name may hold", int(c));
      }
    }
    for (unsigned char c : value) {
      if ((c < 32 && c != 9) || c == 127) {
        return fmt::format("the header {} holds a control byte ({}), which no header may hold", name, int(c));
      }
    }
  }
  return std::nullopt;
}

namespace {

// Scheme, host (lower case) and port of a URL; empty when it cannot be read.
std::string origin_of(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return {};
  std::string out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      std::string h(host);
      for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      out = fmt::format("{}://{}:{}", scheme, h, port);
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return out;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

HttpAgent::HttpAgent(std::uint64_t parallel, std::chrono::seconds stall_limit, std::chrono::seconds document_limit)
    : shared_(std::make_shared<Shared>(parallel, stall_limit, document_limit)) {}

// One request to one URL; redirects are the caller's business.
static tl::expected<std::unique_ptr<HttpResponse::Impl>, HttpError> start_transfer(
    const std::shared_ptr<HttpAgent::Shared>& shared, const HttpRequest& request,
    std::optional<std::chrono::milliseconds> timeout) {
  auto t = std::make_unique<HttpResponse::Impl>();
  t->shared = shared;
  t->easy = curl_easy_init();
  t->multi = curl_multi_init();
  t->where = where_of(request.url);
  if (!t->easy || !t->multi || !shared->share)
    return tl::unexpected(HttpError{std::nullopt, "the HTTP client could not start"});

  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_SHARE, shared->share);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  // A host that stops sending (before the head or in the middle of a body) must not
  // hold a worker forever; a slow but moving transfer has no overall limit. A paused
  // transfer (its reader busy elsewhere) is not counted.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, shared->stall_seconds);
  curl_easy_setopt(e, CURLOPT_MAXCONNECTS, shared->max_connects);
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  // Bodies sent are small (a crash report), and this buffer is held by every transfer.
  curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, 16L * 1024);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &tune_tls);
#ifdef _WIN32
  // OpenSSL on Windows has no root store of its own: trust what the system trusts.
  curl_easy_setopt(e, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
  // Extra trust anchors for local hosts, only in deployments that allow them (tests,
  // the demo); read per request so a process that sets it after building its agent
  // is still served. The file takes the place of the CA bundle file alone: the
  // system's roots stay trusted through the CA folder (Debian's libcurl looks in
  // /etc/ssl/certs) or the system store (Windows, above).
  if (deployment_trusts_env_ca()) {
    if (auto ca = env_var("CURL_CA_BUNDLE"); ca && !ca->empty()) curl_easy_setopt(e, CURLOPT_CAINFO, ca->c_str());
  }
  if (request.https_only) curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects are followed by the agent itself, which decides which headers go on.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  if (request.fail_on_error_status) curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
  if (timeout) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(timeout->count(), 1)));
  if (request.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
  } else if (request.method != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  for (const auto& [name, value] : request.headers) {
    // "name;" is libcurl's way of sending a header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    t->header_list = curl_slist_append(t->header_list, line.c_str());
  }
  // A POST body goes with the request at once: no wait for a "100 Continue".
  if (request.method == "POST") t->header_list = curl_slist_append(t->header_list, "Expect:");
  if (t->header_list) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HttpResponse::Impl::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpResponse::Impl::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());

  // The shared cache keeps idle connections up to the limit of the multi handle that
  // hands a connection back; each transfer has its own, so each carries the agent's
  // total (libcurl has no limit of idle connections per host).
  curl_multi_setopt(t->multi, CURLMOPT_MAXCONNECTS, shared->max_connects);
  if (curl_multi_add_handle(t->multi, e) != CURLM_OK)
    return tl::unexpected(HttpError{std::nullopt, "the HTTP client could not start"});
  HttpResponse::Impl& ref = *t;
  ref.drive([&] { return ref.headers_done; });

  if (t->done && t->result != CURLE_OK) {
    HttpError err{std::nullopt, t->error_text()};
    if (t->result == CURLE_HTTP_RETURNED_ERROR) err.status = static_cast<int>(t->status());
    return tl::unexpected(std::move(err));
  }
  return t;
}

tl::expected<HttpResponse, HttpError> HttpAgent::send(const HttpRequest& request) const {
  // Refused before anything is sent: a line break would add headers of its own.
  if (auto bad = bad_header_value(request)) return tl::unexpected(HttpError{std::nullopt, *bad});

  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  std::optional<std::chrono::milliseconds> limit = request.timeout;
  if (!limit && request.document) limit = shared_->document_limit;
  // The limit covers the whole chain of redirects, not each hop.
  const auto left = [&]() -> std::optional<std::chrono::milliseconds> {
    if (!limit) return std::nullopt;
    return *limit - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  };

  const std::string first_origin = origin_of(request.url);
  HttpRequest hop = request;
  for (long redirects = 0;; ++redirects) {
    auto t = start_transfer(shared_, hop, left());
    if (!t) return tl::unexpected(std::move(t.error()));
    const long status = (*t)->status();
    char* location = nullptr;
    if (!request.follow_redirects || !is_redirect(status) ||
        curl_easy_getinfo((*t)->easy, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || location == nullptr) {
      return HttpResponse(std::move(*t));
    }
    if (redirects >= kMaxRedirects) {
      return tl::unexpected(
          HttpError{std::nullopt, fmt::format("{} sent more than {} redirects", where_of(hop.url), kMaxRedirects)});
    }
    std::string next(location);
    // Headers such as the access code travel on to where a redirect points: never in
    // the clear.
    if (next.size() < 8 || strncasecmp(next.c_str(), "https://", 8) != 0) {
      return tl::unexpected(HttpError{std::nullopt, fmt::format("a redirect to {} leaves HTTPS, refused", next)});
    }
    // The request's headers (a token, an access code) were given to the first host
    // alone; once the chain has left it they stay behind, and they do not come back.
    if (origin_of(next) != first_origin || first_origin.empty()) hop.headers.clear();
    if (status == 303 || ((status == 301 || status == 302) && hop.method == "POST")) {
      hop.method = "GET";
      hop.body.clear();
    }
    hop.url = std::move(next);
  }
}

}  // namespace q472
