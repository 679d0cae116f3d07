// The signed download list against the real host: every case of its table.
#include <gtest/gtest.h>

#include "config/config.h"
#include "support/site_host.h"
#include "sync/signed_manifest.h"

using namespace q472;

namespace {
using namespace testing_support;
using q472_host::Fault;

const std::string kListPath = "/manifest-windows.signed";

// Fixture: each test gets a fresh host, an agent and, from SetUp, a one-file list with its
// signature made with the test key, so cases can serve good, damaged or reframed bodies.
class SignedList : public ::testing::Test {
 protected:
  // Builds build 7 named "seven" with one entry; message holds the list's JSON text, sig the hex
  // signature of exactly those bytes, and manifest the value a verified fetch must give back.
  void SetUp() override {
    Manifest m;
    m.build = 7;
    m.name = "seven";
    Entry e;
    e.path = "a.txt";
    e.size = 1;
    e.sha256 = Sha256Digest(std::string(64, '0'));
    m.files.push_back(e);
    message = write_manifest_json(m);
    // value() throws if signing fails, so a broken test key ends the test during setup.
    sig = q472_publish::sign_hex(test_key_pem(), message).value();
    manifest = m;
  }
  // Overwrites the one file the host serves at kListPath; a good body is the signature, a line
  // feed, then the message.
  void serve(const std::string& body) { write_file(host.site() / "manifest-windows.signed", body); }
  // An empty token sends no Authorization header, as the letter-case test checks.
  tl::expected<Manifest, std::string> fetch(const std::string& token = "") {
    return fetch_signed_manifest(agent, host.base() + kListPath, token);
  }

  SiteHost host;
  HttpAgent agent;
  std::string message;
  std::string sig;
  Manifest manifest;
};

// The built-in key must be the public half of the key the fixture signs with, or every good-list
// case would fail.
TEST_F(SignedList, TheTestDeploymentCarriesTheTestKey) {
  EXPECT_EQ(std::string(manifest_key_hex()), q472_publish::public_key_hex(test_key_pem()).value());
}

TEST_F(SignedList, AGoodListVerifiesInEitherLetterCase) {
  serve(sig + "\n" + message);
  auto m = fetch();
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(*m, manifest);
  std::string upper = sig;
  // Casting through unsigned char keeps toupper defined for every byte; the fetch must accept the
  // capital hex as well.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  serve(upper + "\n" + message);
  EXPECT_TRUE(fetch().has_value());
  // The launcher header goes with it; no Authorization without a token, Bearer with one.
  auto headers = host.control().last_headers(kListPath);
  EXPECT_EQ(headers.count("x-q472-launcher"), 1u);
  EXPECT_EQ(headers.count("Authorization"), 0u);
  ASSERT_TRUE(fetch("tok").has_value());
  headers = host.control().last_headers(kListPath);
  ASSERT_EQ(headers.count("Authorization"), 1u);
  EXPECT_EQ(headers.find("Authorization")->second, "Bearer tok");
}

TEST_F(SignedList, AnUnusableKeyRefusesBeforeAnyRequest) {
  serve(sig + "\n" + message);
  // Empty, blanks only, too short (4 and 63), not hex (64 'g') and too long (66): each is refused
  // with the not-signed text.
  for (std::string key : {std::string(), std::string("  "), std::string("abcd"), std::string(63, 'a'), std::string(64, 'g'), std::string(66, 'a')}) {
    auto m = fetch_signed_manifest_with_key(agent, host.base() + kListPath, "", key);
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error(), kNotSignedText);
  }
  // Zero hits shows the key is judged before any request goes out.
  EXPECT_EQ(host.control().total_hits(), 0u);
  // White space around a good key is trimmed.
  auto m = fetch_signed_manifest_with_key(agent, host.base() + kListPath, "",
                                          " " + std::string(manifest_key_hex()) + "\n");
  EXPECT_TRUE(m.has_value());
}

TEST_F(SignedList, BadlyFramedOrForgedListsAreNotSigned) {
  std::string tampered = message;
  // Changing one letter of the name keeps the JSON valid, so only the signature check can refuse
  // it.
  tampered[tampered.find("seven")] = 'S';
  const std::vector<std::string> bodies = {
      sig + "\r\n" + message,            // CR before the LF
      sig + message,                     // no line feed at 128
      sig.substr(1) + "\n" + message,    // 127 characters
      sig + "0\n" + message,             // 129 characters
      std::string(128, 'z') + "\n" + message,  // not hex
      sig + "\n" + tampered,             // signature of other bytes
      sig,                               // no line feed at all
  };
  for (const auto& body : bodies) {
    serve(body);
    auto m = fetch();
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error(), kNotSignedText);
  }
}

TEST_F(SignedList, GoodSignatureOverBadJson) {
  const std::string broken = "{\"build\": 1,";
  serve(q472_publish::sign_hex(test_key_pem(), broken).value() + "\n" + broken);
  auto m = fetch();
  ASSERT_FALSE(m.has_value());
  // rfind at 0 is a prefix test: the signature passed, and the parser's text follows "the
  // manifest: ".
  EXPECT_EQ(m.error().rfind("the manifest: ", 0), 0u) << m.error();
}

TEST_F(SignedList, StatusesGiveTheirTexts) {
  serve(sig + "\n" + message);
  struct Case {
    int status;
    std::string token;
    std::string text;
  };
  // A 401 gives the login text with or without a token, a 404 counts as no signed list, and other
  // statuses name their number.
  for (const Case& c : {Case{401, "", kRefusedLoginText}, Case{401, "t", kRefusedLoginText},
                        Case{403, "", "the host said 403"}, Case{500, "", "the host said 500"},
                        Case{404, "", kNotSignedText}}) {
    host.control().set_fault(kListPath, Fault::answer(c.status));
    auto m = fetch(c.token);
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error(), c.text) << c.status;
  }
  host.control().clear_faults();
  std::filesystem::remove(host.site() / "manifest-windows.signed");
  EXPECT_EQ(fetch().error(), kNotSignedText);  // no list on the host at all
}

TEST_F(SignedList, BodyOverTenMebibytesAndNoHost) {
  // Ten mebibytes of trailing blanks push the body past the limit; that error comes under the
  // manifest prefix.
  serve(sig + "\n" + message + std::string(10 * 1024 * 1024, ' '));
  auto m = fetch();
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().rfind("the manifest: ", 0), 0u) << m.error();

  // The case relies on nothing answering at port 9 on the local address, so the failure is the
  // host's and comes under "the host: ".
  auto none = fetch_signed_manifest(agent, "https://127.0.0.1:9/manifest-windows.signed", "");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().rfind("the host: ", 0), 0u) << none.error();
}

}  // namespace
