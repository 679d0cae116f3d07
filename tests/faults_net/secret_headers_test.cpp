// Secrets in request headers: a token or a code that would add headers of its own
// is refused before anything is sent, and a token or an access code never follows a
// redirect to another host.
#include <gtest/gtest.h>
#include <zip.h>

#include "core/hash.h"
#include "misbehaving_host.h"
#include "products/download.h"
#include "products/product_folder.h"
#include "records/account.h"
#include "sync/download.h"
#include "net/http.h"
#include "sync/signed_manifest.h"

using namespace q472;

namespace faults_net {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

const std::string kKey = std::string(64, '1');  // any usable key: the request is what counts here

TEST(SecretHeaders, ALineBreakInATokenOrCodeSendsNothing) {
  MisbehavingHost host;
  host.start();
  testing_support::TempDir dir;
  write_file(dir / ".q472/account.json",
             "{\"name\":\"p\",\"token\":\"secret-tok\\r\\nx-injected: 1\",\"offline_proof\":\"\"}");
  const std::string token = read_account(dir.path()).token;
  ASSERT_EQ(token, "secret-tok\r\nx-injected: 1");
  const HttpAgent agent(2);

  auto list = fetch_signed_manifest_with_key(agent, host.base() + "/manifest-windows.signed", token, kKey);
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error(), "the host: the header Authorization holds a control byte (13), which no header may hold");

  std::atomic<std::uint64_t> counter{0};
  auto blob =
      fetch_blob(agent, host.base() + "/blobs", token, Sha256Digest(hex_digest("b")), 1, dir / "b", counter, {});
  ASSERT_FALSE(blob.has_value());
  EXPECT_NE(blob.error().find("control byte"), std::string::npos) << blob.error();
  EXPECT_FALSE(fs::exists(dir / "b"));

  // The access code on both of its roads, and any byte below 32 but tab.
  for (const std::string& code : {std::string("12\n34"), std::string("12\r34"), std::string("1\x7f"), std::string("a\0b", 3)}) {
    Product p;
    p.id = "p";
    p.url = host.base() + "/files/p.zip";
    p.hash = std::string(64, 'a');
    p.needs_code = 1;
    SharedProgress progress;
    auto zip = install_zip(agent, p, dir / "products/p", code, host.authority(), progress, make_flag());
    ASSERT_FALSE(zip.has_value());
    EXPECT_EQ(zip.error().rfind("The download: the header x-q472-code holds a control byte", 0), 0u) << zip.error();
    auto one = download_to_file(agent, host.base() + "/files/x", host.authority(), code, dir / "x", hex_digest("x"), 1,
                                progress, make_flag());
    ASSERT_FALSE(one.has_value());
    EXPECT_NE(one.error().find("control byte"), std::string::npos) << one.error();
  }
  // None of them reached the host, and no text shows the token.
  EXPECT_TRUE(host.seen().empty());
  EXPECT_EQ(list.error().find("secret-tok"), std::string::npos);
}

class Redirects : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first host sends /away/<x> to the other host and /near/<x> to itself; the
    // other host sends /back/<x> to the first one.
    first_.server().Get(R"(/away/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect(other_.base() + "/files/" + std::string(req.matches[1]), 302);
    });
    first_.server().Get(R"(/near/(.+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect("/files/" + std::string(req.matches[1]), 302);
    });
    first_.server().Get(R"(/blobs/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect(other_.base() + "/files/" + std::string(req.matches[1]), 307);
    });
    other_.server().Get(R"(/back/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect(first_.base() + "/files/" + std::string(req.matches[1]), 301);
    });
    first_.start("127.0.0.1");
    other_.start("127.0.0.6");
  }

  static const SeenRequest* find(const std::vector<SeenRequest>& seen, const std::string& path) {
    for (const auto& r : seen)
      if (r.path == path) return &r;
    return nullptr;
  }

  MisbehavingHost first_;
  MisbehavingHost other_;
};

TEST_F(Redirects, SecretsStayWithTheHostTheyWereGivenTo) {
  first_.serve("x", "xx");
  other_.serve("x", "xx");
  const HttpAgent agent(2);
  auto fetch = [&](const std::string& url) {
    HttpRequest r;
    r.url = url;
    r.headers = {{"Authorization", "Bearer tok"}, {"x-q472-code", "code-1"}};
    auto answer = agent.send(r);
    EXPECT_TRUE(answer.has_value()) << url << ": " << answer.error().text;
    if (answer) {
      EXPECT_EQ(answer->read_all(100).value_or(""), "xx");
    }
  };

  // To itself: the headers go on.
  fetch(first_.base() + "/near/x");
  const auto near = first_.seen();
  ASSERT_TRUE(find(near, "/files/x"));
  EXPECT_EQ(find(near, "/files/x")->header("Authorization"), "Bearer tok");
  EXPECT_EQ(find(near, "/files/x")->header("x-q472-code"), "code-1");

  // To another host: they stay behind, and they do not come back with a redirect
  // that returns to the first host.
  fetch(first_.base() + "/away/x");
  fetch(other_.base() + "/back/x");
  const auto away = other_.seen();
  ASSERT_TRUE(find(away, "/files/x"));
  EXPECT_EQ(find(away, "/files/x")->header("Authorization"), "<none>");
  EXPECT_EQ(find(away, "/files/x")->header("x-q472-code"), "<none>");
  ASSERT_TRUE(find(away, "/back/x"));
  EXPECT_EQ(find(away, "/back/x")->header("x-q472-code"), "code-1");
  const auto back = first_.seen();
  ASSERT_EQ(back.back().path, "/files/x");
  EXPECT_EQ(back.back().header("x-q472-code"), "<none>");
  EXPECT_EQ(back.back().header("Authorization"), "<none>");
}

TEST_F(Redirects, TheArchiveAndABlobArriveWithoutTheirSecrets) {
  testing_support::TempDir dir;
  // A one-entry zip, made by hand: stored, no compression.
  const std::string name = "game.txt";
  const std::string data = "hello";
  std::string zip;
  {
    testing_support::TempDir tmp;
    const fs::path path = tmp / "a.zip";
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr);
    zip_file_add(za, name.c_str(), zip_source_buffer(za, data.data(), data.size(), 0), 0);
    ASSERT_EQ(zip_close(za), 0);
    zip = read_file(path);
  }
  other_.serve("p.zip", zip);
  Product p;
  p.id = "p";
  p.version = "1";
  p.url = first_.base() + "/away/p.zip";
  p.hash = hex_digest(zip);
  p.size = zip.size();
  p.needs_code = 1;
  SharedProgress progress;
  auto installed = install_zip(HttpAgent(2), p, dir / "products/p", "code-1", first_.authority(), progress, make_flag());
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(read_file(dir / "products/p/game.txt"), "hello");
  ASSERT_TRUE(find(first_.seen(), "/away/p.zip"));
  EXPECT_EQ(find(first_.seen(), "/away/p.zip")->header("x-q472-code"), "code-1");
  ASSERT_TRUE(find(other_.seen(), "/files/p.zip"));
  EXPECT_EQ(find(other_.seen(), "/files/p.zip")->header("x-q472-code"), "<none>");

  const std::string sha = hex_digest("blob");
  other_.serve(sha, "blob");
  std::atomic<std::uint64_t> counter{0};
  auto blob =
      fetch_blob(HttpAgent(2), first_.base() + "/blobs", "tok", Sha256Digest(sha), 4, dir / "blob", counter, {});
  ASSERT_TRUE(blob.has_value()) << blob.error();
  EXPECT_EQ(find(first_.seen(), "/blobs/" + sha)->header("Authorization"), "Bearer tok");
  EXPECT_EQ(find(other_.seen(), "/files/" + sha)->header("Authorization"), "<none>");
}

}  // namespace
}  // namespace faults_net
