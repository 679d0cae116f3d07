// The library's requests against a real host: statuses, redirects, body limits,
// the access-code header, and the streamed download's size and hash rules.
#include <gtest/gtest.h>

#include "core/hash.h"
#include "library_host_fixture.h"
#include "products/download.h"

using namespace q472;

namespace library_test {
namespace {

// The largest body fetch_text takes: a body of exactly this many bytes passes and one byte more
// fails, whatever the content.
constexpr std::uint64_t kLimit = 67108864;

// Adds its own routes to the same host that serves the library, so these requests pass through the
// fixture's request log too.
class Requests : public LibraryHost {
 protected:
  void add_routes(httplib::Server& s) override {
    s.Get("/t/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("fine", "text/plain"); });
    s.Get("/t/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect(url("/t/ok"), 301); });
    s.Get("/t/latin1", [](const httplib::Request&, httplib::Response& res) { res.set_content("caf\xe9", "text/plain"); });
    // Streams a body of the number in the path, all 'a'. Each call writes at most 65536 bytes and
    // the server keeps asking until n is reached, so /t/size/1000 gives 1000 bytes in one piece.
    // The offset is unused because every byte is the same.
    s.Get(R"(/t/size/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const std::size_t n = std::stoull(req.matches[1]);
      res.set_content_provider(n, "text/plain", [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        std::string chunk(std::min<std::size_t>(length, 1 << 16), 'a');
        (void)offset;
        return sink.write(chunk.data(), chunk.size());
      });
    });
    // Answers with the received code header, or an empty body when the request had none.
    s.Get("/t/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("x-q472-code"), "text/plain");
    });
  }
};

// Only status 200 is an answer; any other status is an error naming it, with no redirect followed.
// The url must name the host exactly: another address is refused, and so is the same address with
// its port written out.
TEST_F(Requests, HttpGetTakesOnly200AndNeverFollowsRedirects) {
  auto ok = http_get(client(), url("/t/ok"), kHost, "");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->read_all(100).value(), "fine");

  auto moved = http_get(client(), url("/t/moved"), kHost, "");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), url("/t/moved") + ": the host said 301");
  auto missing = http_get(client(), url("/t/none"), kHost, "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), url("/t/none") + ": the host said 404");
  // Only the first request reached /t/ok; the 301 answer did not lead to a second one.
  EXPECT_EQ(count_requests("/t/ok"), 1u);  // the redirect was not followed

  auto other = http_get(client(), "https://127.0.0.6/t/ok", kHost, "");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "https://127.0.0.6/t/ok: not 127.0.0.5, refused");
  auto port = http_get(client(), "https://127.0.0.5:443/t/ok", kHost, "");
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error(), "https://127.0.0.5:443/t/ok: not 127.0.0.5, refused");
}

// A code with a space is sent as it is, but a newline fails before any request goes out, so the
// error does not say what the host said.
TEST_F(Requests, AccessCodeTravelsUnchangedAndABadByteFailsTheRequest) {
  auto spaced = http_get(client(), url("/t/echo"), kHost, "a b");
  ASSERT_TRUE(spaced) << spaced.error();
  EXPECT_EQ(spaced->read_all(100).value(), "a b");
  auto none = http_get(client(), url("/t/echo"), kHost, "");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->read_all(100).value(), "");

  // Clears the log so the count below can only come from the refused request.
  clear_requests();
  auto bad = http_get(client(), url("/t/echo"), kHost, "line\nfeed");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind(url("/t/echo") + ": ", 0), 0u) << bad.error();
  EXPECT_EQ(bad.error().find("the host said"), std::string::npos) << bad.error();
  EXPECT_EQ(count_requests("/t/echo"), 0u);
}

// Beyond the size limit, a body that is not valid UTF-8 fails ("caf" followed by a lone 0xE9
// byte). A redirect fails as a plain status, as it does in http_get.
TEST_F(Requests, FetchTextLimitAndUtf8) {
  auto exact = fetch_text(client(), url("/t/size/" + std::to_string(kLimit)), kHost);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->size(), kLimit);
  auto over = fetch_text(client(), url("/t/size/" + std::to_string(kLimit + 1)), kHost);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().rfind(url("/t/size/" + std::to_string(kLimit + 1)) + ": ", 0), 0u);
  auto latin = fetch_text(client(), url("/t/latin1"), kHost);
  ASSERT_FALSE(latin);
  EXPECT_EQ(latin.error().rfind(url("/t/latin1") + ": ", 0), 0u);
  auto moved = fetch_text(client(), url("/t/moved"), kHost);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), url("/t/moved") + ": the host said 301");
}

// The progress count starts at 100 so each call is shown to add to it, not reset it: 100 + 1000 =
// 1100, then + 1000 = 2100. The hash is matched in either letter case, and a size of 0 skips the
// size check.
TEST_F(Requests, DownloadToFileChecksSizeAndHashAndGivesBytesBack) {
  const std::string body(1000, 'a');
  const std::string hash = hex_digest(body);
  std::string upper = hash;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const fs::path dest = temp_ / "blob";
  SharedProgress progress;
  progress.update([](Progress& p) { p.bytes_done = 100; });
  const auto bytes = [&] { return progress.copy().bytes_done; };
  const Flag stop = make_flag();

  ASSERT_TRUE(download_to_file(client(), url("/t/size/1000"), kHost, "", dest, upper, 1000, progress, stop));
  EXPECT_EQ(testing_support::read_file(dest), body);
  EXPECT_EQ(bytes(), 1100u);
  ASSERT_TRUE(download_to_file(client(), url("/t/size/1000"), kHost, "", dest, hash, 0, progress, stop));
  EXPECT_EQ(bytes(), 2100u);

  const std::string damaged = url("/t/size/1000") + ": damaged (its hash does not match)";
  // A size one byte off either way is reported as damage, in the same words as a wrong hash. The
  // partial file is removed and its bytes are taken back out of the progress count, which stays at
  // 2100.
  for (std::uint64_t size : {999u, 1001u}) {
    auto r = download_to_file(client(), url("/t/size/1000"), kHost, "", dest, hash, size, progress, stop);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), damaged);
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_EQ(bytes(), 2100u);
  }
  auto wrong = download_to_file(client(), url("/t/size/1000"), kHost, "", dest, std::string(64, '0'), 1000, progress, stop);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), damaged);
  EXPECT_FALSE(fs::exists(dest));

  auto missing = download_to_file(client(), url("/t/none"), kHost, "", dest, hash, 0, progress, stop);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), url("/t/none") + ": the host said 404");
  EXPECT_FALSE(fs::exists(dest));

  clear_requests();
  // The stop flag is set before the call: the request is still sent, but nothing is kept or
  // counted.
  stop->store(true);
  auto stopped = download_to_file(client(), url("/t/size/1000"), kHost, "", dest, hash, 1000, progress, stop);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "Stopped.");
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_EQ(count_requests("/t/size/1000"), 1u);  // the request was still sent
  EXPECT_EQ(bytes(), 2100u);
}

}  // namespace
}  // namespace library_test
