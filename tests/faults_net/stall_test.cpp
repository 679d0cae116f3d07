// Hosts that complete the handshake and then go quiet: every road that waits on the
// network (a request, the start-up check, the headless install, an archive) ends
// with a clear text once nothing has moved for the agent's stall limit, and a slow
// transfer that keeps moving is never cut.
#include <gtest/gtest.h>

#include "config/config.h"
#include "install/standin_env.h"
#include "misbehaving_host.h"
#include "products/product_folder.h"
#include "q472-host/file_host.h"
#include "q472-publish/publish.h"
#include "net/http.h"
#include "sync/signed_manifest.h"
#include "support/site_host.h"
#include "sync/startup_check.h"

using namespace q472;

namespace faults_net {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::read_file;
using testing_support::write_file;

// Sets only the URL, so every other request field keeps its default.
HttpRequest get(const std::string& url) {
  HttpRequest r;
  r.url = url;
  return r;
}

// The limit comes from the "http_stall_s" setting and falls back to 60 s unless it is a positive
// whole number, whether the settings come from load_config or from parsed text.
TEST(Stall, TheLimitIsASettingOfWholeSecondsAndShipsAtAMinute) {
  EXPECT_EQ(http_stall_limit(load_config()), 60s);
  const std::pair<const char*, std::chrono::seconds> cases[] = {
      {"{}", 60s}, {R"({"http_stall_s":2})", 2s}, {R"({"http_stall_s":0})", 60s},
      {R"({"http_stall_s":-5})", 60s}, {R"({"http_stall_s":"2"})", 60s}, {R"({"http_stall_s":1.5})", 60s}};
  // Each case is traced alone: zero, -5, the string "2" and 1.5 each yield 60 s, and only 2 yields
  // 2 s.
  for (const auto& [text, limit] : cases) EXPECT_EQ(http_stall_limit(LauncherConfig::parse(text)), limit) << text;
}

TEST(Stall, ASilentHostOrABodyThatStopsFailsAndATrickleDoesNot) {
  MisbehavingHost host;
  host.start();
  // The second argument sets the stall limit to 2 s, so each stall below should end after about 2
  // s of silence rather than the shipped minute.
  const HttpAgent agent(2, 2s);

  // The silent host never sends a status line, so the request itself fails, with no status in its
  // error.
  auto silent = agent.send(get(host.base() + "/silent"));
  ASSERT_FALSE(silent.has_value());
  EXPECT_FALSE(silent.error().status.has_value());
  EXPECT_TRUE(says_stalled(silent.error().text)) << silent.error().text;

  // Here the headers do arrive, so send succeeds and the stall only shows when the body is read.
  auto stops = agent.send(get(host.base() + "/stops"));
  ASSERT_TRUE(stops.has_value()) << stops.error().text;
  // The 2 MiB read limit is above what the body sends, so a failure here comes from the stall and
  // not from the size cap.
  auto body = stops->read_all(1 << 21);
  ASSERT_FALSE(body.has_value());
  EXPECT_TRUE(says_stalled(body.error())) << body.error();

  // About 4 s in all, never 2 s without a byte: no overall limit applies.
  auto trickle = agent.send(get(host.base() + "/trickle"));
  ASSERT_TRUE(trickle.has_value()) << trickle.error().text;
  // 14 pieces of 64 bytes, 896 bytes in all, must arrive whole even though the transfer as a whole
  // outlasts the 2 s limit.
  auto slow = trickle->read_all(1 << 20);
  ASSERT_TRUE(slow.has_value()) << slow.error();
  EXPECT_EQ(slow->size(), 14u * 64);
}

// The failure text must start with the step that waited: a silent host fails before any answer
// ("the host: "), and a body that stops fails while reading ("the manifest: ").
TEST(Stall, TheStartUpCheckEndsWithTheHostsText) {
  MisbehavingHost host;
  host.start();
  const std::string key = q472_publish::public_key_hex(testing_support::source_dir() / "tests" / "fixtures" /
                                                       "ed25519-test.pem")
                              .value();
  struct Case {
    std::string path;
    std::string prefix;
  };
  for (const Case& c : {Case{"/silent", "the host: "}, Case{"/stops", "the manifest: "}}) {
    Flag logged_out = make_flag(false);
    NewLauncherSlot offered;
    Slot<CheckResult> check;
    NewsSlot news;
    run_startup_checks(HttpAgent(2, 2s), host.base() + c.path, "", host.base() + "/silent", logged_out, offered, check,
                       news, key, {});
    // The result is read from the check slot right after the call, so the call must have filled it
    // by the time it returns.
    const CheckResult result = check.copy();
    ASSERT_TRUE(std::holds_alternative<CheckFailed>(result)) << c.path;
    const std::string text = std::get<CheckFailed>(result).text;
    EXPECT_EQ(text.rfind(c.prefix, 0), 0u) << text;
    EXPECT_TRUE(says_stalled(text)) << text;
  }
}

// The hash and the 1 MiB size are never checked against anything, because the body stops before
// the download completes.
TEST(Stall, AnArchiveThatStopsFailsTheInstallWithTheDownloadText) {
  MisbehavingHost host;
  host.start();
  testing_support::TempDir dir;
  Product p;
  p.id = "p";
  p.version = "1";
  p.url = host.base() + "/stops";
  p.hash = std::string(64, 'a');
  p.size = 1 << 20;
  SharedProgress progress;
  auto r = install_zip(HttpAgent(2, 2s), p, dir / "products" / "p", "", host.authority(), progress, make_flag());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().rfind("The download: ", 0), 0u) << r.error();
  EXPECT_TRUE(says_stalled(r.error())) << r.error();
  // A stalled install must leave no product folder behind, not even a partial one.
  EXPECT_FALSE(fs::exists(dir / "products" / "p"));
}

// The headless install built with a 2 s stall limit: a blob that stops half-way
// fails its three attempts and the sync reports it.
TEST(Stall, TheHeadlessInstallReportsAStalledBlob) {
  install_test::StandinEnv env;
  const fs::path build = env.root / "build";
  const fs::path site = env.root / "site";
  // A 300,000-byte program is published, so its blob is large enough to stop part-way.
  write_file(build / "Q472.exe", std::string(300000, 'x'));
  q472_publish::GameOptions o;
  o.build_dir = build;
  o.site_dir = site;
  o.key_pem = testing_support::test_key_pem();
  o.pack_under = 0;
  ASSERT_TRUE(q472_publish::publish_game(o).has_value());

  MisbehavingHost host;
  // Only paths matching /blobs/ stall, so the signed site files are served normally and the run
  // gets as far as the blob download.
  host.stall_under(R"(/blobs/.*)");
  q472_host::mount_site(host.server(), site);
  host.start();

  const fs::path exe = testing_support::launcher_variant("test_stall");
  const fs::path dir = env.root / "Games" / "Q472";
  auto vars = env.vars();
  // Points the launcher at the tests' CA, so it accepts the host's certificate.
  vars["CURL_CA_BUNDLE"] = testing_support::tls_files().ca.string();
  auto r = testing_support::run_program(
      exe, {exe.string(), "--auto", "--no-play", "--dir=" + dir.string(), "--host=" + host.base()}, vars);
  const auto lines = install_test::lines_of(r.out);
  // Exactly three lines are expected, and the third must be the sync failure for Q472.exe.
  ASSERT_EQ(lines.size(), 3u) << r.out << r.err;
  EXPECT_EQ(lines[2].rfind("[Launcher] sync failed: Download failed (Q472.exe: ", 0), 0u) << lines[2];
  EXPECT_TRUE(says_stalled(lines[2])) << lines[2];
  EXPECT_EQ(r.exit_code, 1);
  std::size_t blob_requests = 0;
  // rfind(…, 0) == 0 tests for the "/blobs/" prefix, so only blob requests are counted.
  for (const auto& seen : host.seen()) blob_requests += seen.path.rfind("/blobs/", 0) == 0;
  EXPECT_EQ(blob_requests, 3u);  // three attempts, then the job failed
  // After the failure, neither the finished file nor its .part download remains.
  EXPECT_FALSE(fs::exists(dir / "Q472.exe"));
  EXPECT_FALSE(fs::exists(dir / "Q472.exe.part"));
}

}  // namespace
}  // namespace faults_net
