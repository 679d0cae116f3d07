// The crash report upload: one HTTPS POST of indented JSON on a client of its own.
//
// [SECTION] address and body
// [SECTION] the exchange (libcurl)
// [SECTION] the answer
// [SECTION] the upload thread
#include "crash/upload.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <limits>
#include <memory>

#include "core/text.h"
#include "core/worker.h"
#include "platform/os.h"

// ---------------------------------------------------------------------------
// [SECTION] address and body

std::string crash_report_url(const LauncherConfig& config) { return crash_report_url(config, process_args()); }

std::string crash_report_url(const LauncherConfig& config, const std::vector<std::string>& args) {
  if (auto url = arg_value(args, "--crash-url=")) return *url;
  return trim_trailing_slashes(config_text(config, {"backend_url"}).value_or("")) +
         config_text(config, {"crash", "path"}).value_or("/crash");
}

std::string crash_report_body(const CrashReport& report, const std::string& note) {
  Json body = Json::object();
  body["kind"] = report.kind;
  body["exit_code"] = report.exit_code;
  body["build"] = report.build;
  body["version"] = report.version;
  body["os"] = report.os;
  body["cpu"] = report.cpu;
  body["gpu"] = report.gpu;
  body["driver"] = report.driver;
  body["ram_mb"] = report.ram_mb;
  body["panic"] = report.panic;
  body["backtrace"] = report.backtrace;
  body["log_tail"] = report.log_tail;
  body["note"] = note;
  body["offline"] = report.offline;
  body["user"] = report.user;
  body["token"] = report.token;
  // Two-space indent, ": " after each key, UTF-8 left as it is; a note typed with
  // broken UTF-8 is sent with U+FFFD rather than not at all.
  return body.dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

// ---------------------------------------------------------------------------
// [SECTION] the exchange (libcurl)

namespace {

// Answers beyond this size are not read as JSON; a backend's answer is a few bytes.
constexpr std::size_t kAnswerLimit = 64 * 1024;

struct Answer {
  long status = 0;
  std::string body;
  bool too_long = false;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* answer = static_cast<Answer*>(user);
  const size_t n = size * count;
  if (answer->body.size() + n > kAnswerLimit)
    answer->too_long = true;
  else
    answer->body.append(data, n);
  return n;
}

// The file named by CURL_CA_BUNDLE adds trust anchors to the system's roots (tests and
// the demo trust their own CA this way); it never replaces them or turns checks off.
CURLcode add_extra_roots(CURL*, void* ssl_ctx, void* file) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (!store || X509_STORE_load_file(store, static_cast<const char*>(file)) != 1)
    return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// One exchange; the error is the client's description of a transport failure.
tl::expected<Answer, std::string> post_json(const std::string& url, const std::string& body) {
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return tl::unexpected(std::string("the HTTP client could not be set up"));
  CURL* c = curl.get();

  curl_slist* raw = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
  if (raw) raw = curl_slist_append(raw, "Expect:");  // send the body at once
  std::unique_ptr<curl_slist, CurlFree> headers(raw);
  if (!headers) return tl::unexpected(std::string("the HTTP client could not be set up"));

  Answer answer;
  char error[CURL_ERROR_SIZE] = {};
  const auto extra_roots = env_var("CURL_CA_BUNDLE");

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // The body carries the player's token: it goes over HTTPS only, never in the clear.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // The whole exchange (connecting, sending, reading the answer) ends within 30 s.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 30'000L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 20'000L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
  // OpenSSL on Windows has no root store of its own: trust what the system trusts.
  curl_easy_setopt(c, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
  if (extra_roots && !extra_roots->empty()) {
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, add_extra_roots);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, extra_roots->c_str());
  }

  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) return tl::unexpected(std::string(error[0] ? error : curl_easy_strerror(rc)));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

// ---------------------------------------------------------------------------
// [SECTION] the answer

// The answer's JSON value; null for an empty, cut or non-JSON body.
Json answer_json(const Answer& answer) {
  if (answer.too_long || answer.body.empty()) return Json();
  Json j = Json::parse(answer.body, nullptr, /*allow_exceptions=*/false);
  return j.is_discarded() ? Json() : j;
}

std::int64_t answer_id(const Json& j) {
  if (!j.is_object()) return 0;
  auto it = j.find("id");
  if (it == j.end()) return 0;
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0 : static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return 0;
}

}  // namespace

tl::expected<std::int64_t, std::string> send_crash_report(const LauncherConfig& config,
                                                          const CrashReport& report,
                                                          const std::string& note) {
  return send_crash_report(config, report, note, process_args());
}

tl::expected<std::int64_t, std::string> send_crash_report(const LauncherConfig& config,
                                                          const CrashReport& report, const std::string& note,
                                                          const std::vector<std::string>& args) {
  try {
    const std::string url = crash_report_url(config, args);
    const std::string body = crash_report_body(report, note);
    auto answer = post_json(url, body);
    if (!answer) return tl::unexpected(fmt::format("the server could not be reached ({})", answer.error()));
    const Json j = answer_json(*answer);
    if (answer->status == 200) return answer_id(j);
    if (j.is_object()) {
      auto it = j.find("error");
      if (it != j.end() && it->is_string()) return tl::unexpected(it->get<std::string>());
    }
    return tl::unexpected(fmt::format("the server said {}", answer->status));
  } catch (const std::exception& e) {
    return tl::unexpected(fmt::format("the server could not be reached ({})", e.what()));
  }
}

// ---------------------------------------------------------------------------
// [SECTION] the upload thread

namespace {
CrashSendState failed_state(std::string text) {
  CrashSendState state;
  state.stage = CrashSendState::Stage::Failed;
  state.error = std::move(text);
  return state;
}
}  // namespace

void crash_send_thread(LauncherConfig config, CrashReport report, std::string note, std::vector<std::string> args,
                       CrashSendSlot slot) {
  run_worker(
      [&] {
        auto sent = send_crash_report(config, report, note, args);
        CrashSendState state;
        if (sent) {
          state.stage = CrashSendState::Stage::Sent;
          state.id = *sent;
        } else {
          state = failed_state(sent.error());
        }
        slot.replace(std::move(state));
      },
      [&](const std::string& text) { slot.replace(failed_state(text)); });
}

bool start_crash_send(const LauncherConfig& config, const CrashReport& report, const std::string& note,
                      CrashSendSlot slot) {
  // Sending goes in first: the thread's outcome must never be overwritten by it.
  CrashSendState sending;
  sending.stage = CrashSendState::Stage::Sending;
  slot.replace(sending);
  return start_worker([slot](const std::string& why) mutable { slot.replace(failed_state(why)); },
                      crash_send_thread, config, report, note, process_args(), slot);
}
