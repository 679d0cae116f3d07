// The crash report upload against the real crash backend on a local HTTPS host.
#include <gtest/gtest.h>

#include <cstdlib>

#include "crash/upload.h"
#include "platform/os.h"
#include "q472-host/crash_backend.h"
#include "support/env_guard.h"
#include "support/test_support.h"
#include "support/tls_fixture.h"

using namespace q472;

using testing_support::HttpsServer;
using testing_support::ScopedArgs;
using testing_support::ScopedEnv;
using testing_support::read_file;
using testing_support::TempDir;

namespace {

CrashReport sample_report() {
  CrashReport r;
  r.kind = "no_start";
  r.exit_code = -1073741819;
  r.build = "42";
  r.version = "1.2.3";
  r.os = "Windows 11 22631";
  r.cpu = "AMD Ryzen 7";
  r.gpu = "GeForce RTX";
  r.driver = "nvidia 551.23";
  r.ram_mb = -16281;
  r.panic = "the game said \"no\"\r\nat C:\\game\\q472.exe";
  r.backtrace = "\t0: main\x01\b\f";
  r.log_tail = "caf\xC3\xA9 \xE2\x80\x94 token=<cut>\nlast/line \x7F";
  r.offline = true;
  r.user = "";
  r.token = "t0k";
  return r;
}

// A local backend with the given options, and a command line that sends to it.
struct Backend {
  TempDir folder;
  HttpsServer https;
  explicit Backend(CrashBackendOptions options = {}) {
    testing_support::trust_test_ca();
    options.folder = folder.path();
    mount_crash_backend(https.server(), std::move(options));
    https.start();
    args.emplace(std::vector<std::string>{"q472-launcher", "--crash-url=" + url()});
  }
  std::optional<ScopedArgs> args;
  std::string url() const { return https.base_url() + "/crash"; }
};

CrashBackendOptions answering(int status, std::string body, std::string type = "application/json") {
  CrashBackendOptions o;
  o.answer_status = status;
  o.answer_body = std::move(body);
  o.answer_type = std::move(type);
  return o;
}

const std::string kUnreachable = "the server could not be reached (";

}  // namespace

TEST(CrashUpload, BodyIsTheIndentedSixteenKeysByteForByte) {
  const std::string expected =
      read_file(testing_support::source_dir() / "tests/fixtures/crash/body.json");
  EXPECT_EQ(crash_report_body(sample_report(), "I was \xC3\xBC" "ber-flying"), expected);
}

TEST(CrashUpload, AddressRules) {
  struct Case {
    std::vector<std::string> args;
    const char* config;
    const char* url;
  };
  const Case cases[] = {
      {{"x", "--crash-url=https://a.example/c", "--crash-url=https://b.example"}, "{}", "https://a.example/c"},
      {{"x", "--crash-url="}, R"({"backend_url": "https://api.example"})", ""},
      {{"x", "--backend=https://other.example"}, R"({"backend_url": "https://api.example///"})",
       "https://api.example/crash"},
      {{"x"}, R"({"backend_url": "https://api.example/", "crash": {"path": "/v2/report"}})",
       "https://api.example/v2/report"},
      {{"x"}, R"({"backend_url": "https://api.example", "crash": {"path": 5}})", "https://api.example/crash"},
      {{"x"}, R"({"backend_url": 7})", "/crash"},
      {{"x"}, "null", "/crash"},
  };
  for (const auto& c : cases) {
    const ScopedArgs args(c.args);
    EXPECT_EQ(crash_report_url(Json::parse(c.config)), c.url) << c.config;
  }
}

TEST(CrashUpload, StoredByTheBackendWithoutTheToken) {
  Backend backend;
  auto first = send_crash_report(LauncherConfig(), sample_report(), "note one");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, 1);
  auto second = send_crash_report(LauncherConfig(), sample_report(), "note two");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, 2);

  const auto stored = Json::parse(read_file(backend.folder.path() / "report-2.json"));
  EXPECT_EQ(stored["note"], "note two");
  EXPECT_EQ(stored["exit_code"], -1073741819);
  EXPECT_EQ(stored["log_tail"], sample_report().log_tail);
  EXPECT_FALSE(stored.contains("token"));
}

TEST(CrashUpload, AnswerTable) {
  struct Case {
    int status;
    std::string body;
    std::string type;
    tl::expected<std::int64_t, std::string> result;
  };
  const Case cases[] = {
      {200, "", "application/json", 0},
      {200, "{}", "application/json", 0},
      {200, R"({"id": 12.5})", "application/json", 0},
      {200, R"({"id": "7"})", "application/json", 0},
      {200, R"({"id": 9223372036854775808})", "application/json", 0},
      {200, R"({"id": 9223372036854775807})", "application/json", 9223372036854775807},
      {200, R"({"id": -5, "more": [1]})", "application/json", -5},
      {200, "<html>ok</html>", "text/html", 0},
      {201, R"({"id": 3})", "application/json", tl::unexpected(std::string("the server said 201"))},
      {201, R"({"error": "try later"})", "application/json", tl::unexpected(std::string("try later"))},
      {500, R"({"error": ""})", "application/json", tl::unexpected(std::string(""))},
      {500, R"({"error": 5})", "application/json", tl::unexpected(std::string("the server said 500"))},
      {404, "<html><body>Not Found</body></html>", "text/html", tl::unexpected(std::string("the server said 404"))},
  };
  for (const auto& c : cases) {
    Backend backend(answering(c.status, c.body, c.type));
    EXPECT_EQ(send_crash_report(LauncherConfig(), sample_report(), ""), c.result) << c.status << " " << c.body;
  }
}

TEST(CrashUpload, TransportFailuresAreUnreachable) {
  testing_support::trust_test_ca();
  const std::vector<std::string> urls = {
      "",                              // --crash-url= with nothing after it
      "/crash",                        // a backend_url that is missing
      "https://127.0.0.1:1/crash",     // nobody listens
  };
  for (const auto& url : urls) {
    const ScopedArgs args({"x", "--crash-url=" + url});
    auto sent = send_crash_report(LauncherConfig(), sample_report(), "");
    ASSERT_FALSE(sent) << url;
    EXPECT_EQ(sent.error().rfind(kUnreachable, 0), 0u) << sent.error();
    EXPECT_EQ(sent.error().back(), ')');
  }
}

TEST(CrashUpload, TokenNeverTravelsInTheClear) {
  httplib::Server plain;
  bool asked = false;
  plain.Post("/crash", [&](const httplib::Request&, httplib::Response& res) {
    asked = true;
    res.set_content(R"({"id": 1})", "application/json");
  });
  const int port = plain.bind_to_any_port("127.0.0.1");
  std::thread t([&] { plain.listen_after_bind(); });
  while (!plain.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const ScopedArgs args({"x", "--crash-url=http://127.0.0.1:" + std::to_string(port) + "/crash"});
  auto sent = send_crash_report(LauncherConfig(), sample_report(), "");
  plain.stop();
  t.join();
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().rfind(kUnreachable, 0), 0u) << sent.error();
  EXPECT_FALSE(asked);
}

TEST(CrashUpload, UntrustedCertificateIsUnreachable) {
  Backend backend;
  const ScopedEnv no_test_ca("CURL_CA_BUNDLE", std::nullopt);
  auto sent = send_crash_report(LauncherConfig(), sample_report(), "");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().rfind(kUnreachable, 0), 0u) << sent.error();
  EXPECT_FALSE(std::filesystem::exists(backend.folder.path() / "report-1.json"));
}

// Takes the client's whole limit: 30 s.
TEST(CrashUpload, NoAnswerWithinTheLimitIsUnreachable) {
  CrashBackendOptions options;
  options.hold = make_flag();
  Backend backend(options);
  auto sent = send_crash_report(LauncherConfig(), sample_report(), "");
  options.hold->store(true);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().rfind(kUnreachable, 0), 0u) << sent.error();
}
