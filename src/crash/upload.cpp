// The crash report upload: one HTTPS POST of indented JSON on an agent of its own.
//
// [SECTION] address and body
// [SECTION] the exchange
// [SECTION] the answer
// [SECTION] the upload thread
#include "crash/upload.h"

#include <fmt/format.h>

#include <chrono>
#include <limits>
#include <vector>

#include "core/text.h"
#include "core/worker.h"
#include "net/http.h"
#include "platform/os.h"
#include "records/strict_json.h"

namespace q472 {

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
// [SECTION] the exchange

namespace {

// Answers beyond this size are not read as JSON; a backend's answer is a few bytes.
constexpr std::size_t kAnswerLimit = 64 * 1024;

struct Answer {
  long status = 0;
  std::string body;
  bool too_long = false;
};

// One exchange on an agent of its own; the error is the client's description of a
// transport failure.
tl::expected<Answer, std::string> post_json(const std::string& url, const std::string& body) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
  request.body = body;
  // The body carries the player's token: it goes over HTTPS only, never in the clear.
  request.https_only = true;
  request.fail_on_error_status = false;
  request.follow_redirects = false;
  // The whole exchange (connecting, sending, reading the answer) ends within 30 s.
  request.timeout = std::chrono::milliseconds(30'000);

  const HttpAgent agent(1);
  auto response = agent.send(request);
  if (!response) return tl::unexpected(std::move(response.error().text));
  Answer answer;
  answer.status = response->status();
  // The whole answer is read (within the time limit); what lies past the limit is dropped.
  std::vector<char> piece(16 * 1024);
  for (;;) {
    auto n = response->read(piece);
    if (!n) return tl::unexpected(std::move(n.error()));
    if (*n == 0) break;
    if (answer.too_long || answer.body.size() + *n > kAnswerLimit)
      answer.too_long = true;
    else
      answer.body.append(piece.data(), *n);
  }
  return answer;
}

// ---------------------------------------------------------------------------
// [SECTION] the answer

// The answer's JSON value; null for an empty, cut or non-JSON body.
Json answer_json(const Answer& answer) {
  if (answer.too_long || answer.body.empty() || !check_json_depth(answer.body)) return Json();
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

void run_crash_send_worker(CrashSendSlot& slot, const std::function<tl::expected<std::int64_t, std::string>()>& send) {
  run_worker(
      [&] {
        auto sent = send();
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

void crash_send_thread(LauncherConfig config, CrashReport report, std::string note, std::vector<std::string> args,
                       CrashSendSlot slot) {
  run_crash_send_worker(slot, [&] { return send_crash_report(config, report, note, args); });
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

}  // namespace q472
