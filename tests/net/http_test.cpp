// The agent against a real HTTPS host on loopback.
#include <gtest/gtest.h>

#include <cstdlib>

#include "net/http.h"
#include "support/env_guard.h"
#include "support/site_host.h"

using namespace q472;

namespace {
using namespace testing_support;
namespace fs = std::filesystem;

HttpRequest get(std::string url, bool fail = true, bool follow = true,
                std::vector<std::pair<std::string, std::string>> headers = {}) {
  HttpRequest r;
  r.url = std::move(url);
  r.fail_on_error_status = fail;
  r.follow_redirects = follow;
  r.headers = std::move(headers);
  return r;
}

std::string body_of(HttpResponse& r, std::size_t piece = 64 * 1024) {
  std::string out;
  std::vector<char> buf(piece);
  for (;;) {
    auto n = r.read(buf);
    EXPECT_TRUE(n.has_value()) << n.error();
    if (!n || *n == 0) return out;
    EXPECT_LE(*n, piece);
    out.append(buf.data(), *n);
  }
}

TEST(HttpAgent, StatusesRedirectsAndGzip) {
  SiteHost host([](httplib::Server& s) {
    s.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("x-probe"),
                      "application/octet-stream");
    });
  });
  std::string text(200000, 'n');
  write_file(host.site() / "news.json", "[\"" + text + "\"]");
  write_file(host.site() / "blob", std::string(300000, 'b'));
  HttpAgent agent(4);

  // gzip asked for and decoded; the body arrives in pieces no larger than asked.
  auto r = agent.send(get(host.base() + "/news.json"));
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(r->status(), 200);
  EXPECT_EQ(r->header("Content-Encoding").value_or(""), "gzip");
  EXPECT_EQ(body_of(*r, 1000), "[\"" + text + "\"]");

  // An error status is a failure by default, with its number; an answer when turned off.
  auto missing = agent.send(get(host.base() + "/nothing"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().status, 404);
  EXPECT_EQ(missing.error().text, "the host said 404");
  auto answered = agent.send(get(host.base() + "/nothing", false));
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(answered->status(), 404);

  // Redirects are followed unless turned off.
  host.control().set_fault("/moved", q472_host::Fault::redirect("/blob"));
  auto moved = agent.send(get(host.base() + "/moved"));
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(body_of(*moved).size(), 300000u);
  auto stay = agent.send(get(host.base() + "/moved", true, false));
  ASSERT_TRUE(stay.has_value());
  EXPECT_EQ(stay->status(), 302);
  // A redirect never leads out of HTTPS, so a secret header is never sent in the clear.
  host.control().set_fault("/plain", q472_host::Fault::redirect("http://127.0.0.1:1/blob"));
  auto plain = agent.send(get(host.base() + "/plain"));
  ASSERT_FALSE(plain.has_value());
  EXPECT_FALSE(plain.error().status);
  EXPECT_EQ(plain.error().text, "a redirect to http://127.0.0.1:1/blob leaves HTTPS, refused");

  // Request headers reach the host.
  auto echo = agent.send(get(host.base() + "/echo", true, true, {{"x-probe", "v1"}}));
  ASSERT_TRUE(echo.has_value());
  EXPECT_EQ(echo->read_all(100).value(), "v1");

  // Body limits.
  auto limited = agent.send(get(host.base() + "/blob"));
  ASSERT_TRUE(limited.has_value());
  auto all = limited->read_all(1000);
  ASSERT_FALSE(all.has_value());
  EXPECT_NE(all.error().find("1000"), std::string::npos);
}

TEST(HttpAgent, CertificatesAreAlwaysVerified) {
  SiteHost host;
  write_file(host.site() / "x", "x");
  HttpAgent agent;
  {
    // Only the system's roots: they do not know the test CA.
    const ScopedEnv no_test_ca("CURL_CA_BUNDLE", std::nullopt);
    auto r = agent.send(get(host.base() + "/x"));
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(r.error().status.has_value());
    const std::string& text = r.error().text;
    EXPECT_EQ(text.rfind("no secure connection to 127.0.0.1:", 0), 0u) << text;
    EXPECT_NE(text.find("certificate"), std::string::npos) << text;
  }
  EXPECT_TRUE(agent.send(get(host.base() + "/x")).has_value());
}

// Each failure is named once, in a player's words, with the host where it helps:
// never libcurl's "Couldn't connect to server (Failed to connect to … : Couldn't
// connect to server)".
TEST(HttpAgent, NoHostIsNamedOnceWithItsAddress) {
  trust_test_ca();
  HttpAgent agent;
  // Port 1 of loopback: nothing listens there (the tests' deployment serves on port 9).
  auto r = agent.send(get("https://127.0.0.1:1/x"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "could not connect to 127.0.0.1:1");
  EXPECT_FALSE(r.error().status);
}

TEST(HttpAgent, ACutBodyIsATransportFailure) {
  SiteHost host;
  write_file(host.site() / "blob", std::string(500000, 'c'));
  host.control().set_fault("/blob", q472_host::Fault::cut(100000));
  HttpAgent agent;
  // The failure shows when the answer is sent or when its body is read, depending on
  // how much has arrived by then.
  const std::string cut = "the connection to " + host.base().substr(8);
  auto r = agent.send(get(host.base() + "/blob"));
  if (r) {
    auto all = r->read_all(1 << 20);
    ASSERT_FALSE(all.has_value());
    EXPECT_EQ(all.error().rfind(cut + " was cut", 0), 0u) << all.error();
  } else {
    EXPECT_EQ(r.error().text.rfind(cut + " was cut", 0), 0u) << r.error().text;
  }
}

}  // namespace

// The TLS layer reads ahead: several records (a whole small answer, or the next ones
// of a large body) may already be off the socket when the reader asks. They must be
// handed over at once, whatever the reader's piece, on new and on reused connections;
// left waiting for a socket that has nothing more to say, they would stall the read
// until the stall rule ends it.
TEST(HttpAgent, RecordsReadAheadAreHandedOverWithoutWaitingForTheSocket) {
  SiteHost host;
  const std::vector<std::size_t> sizes = {1, 5000, 16384, 16385, 100000, 700000};
  for (std::size_t size : sizes) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + size) % 251);
    write_file(host.site() / std::to_string(size), bytes);
  }
  HttpAgent agent(2, std::chrono::seconds(1));
  for (int round = 0; round < 3; ++round) {
    for (std::size_t piece : {std::size_t{1000}, std::size_t{64 * 1024}}) {
      for (std::size_t size : sizes) {
        auto r = agent.send(get(host.base() + "/" + std::to_string(size)));
        ASSERT_TRUE(r.has_value()) << r.error().text;
        const std::string got = body_of(*r, piece);
        ASSERT_EQ(got.size(), size) << "piece " << piece;
        EXPECT_EQ(got, read_file(host.site() / std::to_string(size))) << size;
      }
    }
  }
}
