// Hosts that trickle: a small document (the signed list, the news, the product list,
// a file list) has a time limit of its own and ends as a cut connection would, while
// a download into a file only ever ends by the stall rule; and the stall rule keeps the
// time it is given.
#include <gtest/gtest.h>

#include <chrono>

#include "config/config.h"
#include "core/hash.h"
#include "install/standin_env.h"
#include "misbehaving_host.h"
#include "net/http.h"
#include "products/download.h"
#include "products/product_list.h"
#include "q472-publish/publish.h"
#include "sync/signed_manifest.h"
#include "sync/startup_check.h"

using namespace q472;

namespace faults_net {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Generous on top: the machine that runs the tests may be busy. What must never pass
// is a limit several times the configured one.
constexpr double kLate = 2.5;

std::string test_key() {
  return q472_publish::public_key_hex(testing_support::source_dir() / "tests" / "fixtures" / "ed25519-test.pem")
      .value();
}

TEST(DocumentLimit, ASettingOfWholeSecondsThatShipsAtThreeMinutes) {
  EXPECT_EQ(http_document_limit(load_config()), 180s);
  const std::pair<const char*, std::chrono::seconds> cases[] = {
      {"{}", 180s}, {R"({"http_document_s":2})", 2s}, {R"({"http_document_s":0})", 180s},
      {R"({"http_document_s":-5})", 180s}, {R"({"http_document_s":"2"})", 180s},
      {R"({"http_document_s":1.5})", 180s}};
  for (const auto& [text, limit] : cases) EXPECT_EQ(http_document_limit(LauncherConfig::parse(text)), limit) << text;
}

// Every small document a trickling host sends is cut at the configured limit: the
// signed list, the product list and a file list (both through fetch_text), the news.
TEST(DocumentLimit, TricklingDocumentsEndAtTheLimit) {
  MisbehavingHost host;
  host.start();
  const auto config = LauncherConfig::parse(R"({"http_stall_s":60,"http_document_s":2})");
  const HttpAgent agent(2, http_stall_limit(config), http_document_limit(config));

  auto start = Clock::now();
  auto list = fetch_signed_manifest_with_key(agent, host.base() + "/drip/manifest-windows.signed", "", test_key());
  double took = seconds_since(start);
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().rfind("the manifest: ", 0), 0u) << list.error();
  EXPECT_GE(took, 1.9);
  EXPECT_LT(took, 2 + kLate);

  start = Clock::now();
  auto text = fetch_text(agent, host.base() + "/drip/products.json", host.authority());
  took = seconds_since(start);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().rfind(host.base() + "/drip/products.json: ", 0), 0u) << text.error();
  EXPECT_GE(took, 1.9);
  EXPECT_LT(took, 2 + kLate);

  // The start-up check ends once the list and the news have both given up.
  Flag logged_out = make_flag(false);
  NewLauncherSlot offered;
  Slot<CheckResult> check;
  NewsSlot news;
  start = Clock::now();
  run_startup_checks(agent, host.base() + "/drip/list", "", host.base() + "/drip/news", logged_out, offered, check,
                     news, test_key(), {});
  took = seconds_since(start);
  ASSERT_TRUE(std::holds_alternative<CheckFailed>(check.copy()));
  EXPECT_LT(took, 2 * (2 + kLate));
}

// A download into a file may take as long as it keeps moving: the document limit
// is not its business.
TEST(DocumentLimit, AFileDownloadOutlastsTheDocumentLimit) {
  MisbehavingHost host;
  host.start();
  const HttpAgent agent(2, 2s, 1s);
  testing_support::TempDir dir;
  const std::string body(14 * 64, 't');
  SharedProgress progress;
  auto got = download_to_file(agent, host.base() + "/trickle", host.authority(), "", dir / "file", hex_digest(body),
                              body.size(), progress, make_flag());
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(testing_support::read_file(dir / "file"), body);
}

// The headless install of a build whose document limit is 3 s, against a host that
// trickles the signed list: it ends with the manifest's text instead of waiting.
TEST(DocumentLimit, TheHeadlessInstallGivesUpOnATricklingList) {
  install_test::StandinEnv env;
  MisbehavingHost host;
  host.start();
  const fs::path exe = testing_support::launcher_variant("test_stall");
  auto vars = env.vars();
  vars["CURL_CA_BUNDLE"] = testing_support::tls_files().ca.string();
  const auto start = Clock::now();
  auto r = testing_support::run_program(exe,
                                        {exe.string(), "--auto", "--no-play", "--dir=" + (env.root / "Q472").string(),
                                         "--host=" + host.base() + "/drip"},
                                        vars);
  const double took = seconds_since(start);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("the manifest: "), std::string::npos) << r.out << r.err;
  // The run also installs the launcher first, which takes seconds on a busy machine.
  EXPECT_LT(took, 12.0) << r.out;
}

// The stall rule fires at its configured time, not at some multiple of it: before
// the answer's head and in the middle of a body.
TEST(StallLimit, FiresWithinATolerableTimeOfItsSetting) {
  MisbehavingHost host;
  host.start();
  const auto config = LauncherConfig::parse(R"({"http_stall_s":2})");
  const HttpAgent agent(2, http_stall_limit(config), 600s);

  auto start = Clock::now();
  auto silent = agent.send([&] {
    HttpRequest r;
    r.url = host.base() + "/silent";
    return r;
  }());
  double took = seconds_since(start);
  ASSERT_FALSE(silent.has_value());
  EXPECT_TRUE(says_stalled(silent.error().text)) << silent.error().text;
  EXPECT_GE(took, 1.9);
  EXPECT_LT(took, 2 + kLate);

  start = Clock::now();
  auto stops = agent.send([&] {
    HttpRequest r;
    r.url = host.base() + "/stops";
    return r;
  }());
  ASSERT_TRUE(stops.has_value()) << stops.error().text;
  auto body = stops->read_all(1 << 21);
  took = seconds_since(start);
  ASSERT_FALSE(body.has_value());
  EXPECT_TRUE(says_stalled(body.error())) << body.error();
  EXPECT_GE(took, 1.9);
  EXPECT_LT(took, 2 + kLate);
}

}  // namespace
}  // namespace faults_net
