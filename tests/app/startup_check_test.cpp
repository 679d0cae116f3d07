// The start-up check against the real file host on loopback: the signed list, the
// refused login, whether a newer launcher is offered, and the news in its two forms.
#include <gtest/gtest.h>

#include "config/config.h"
#include "support/site_host.h"
#include "sync/signed_manifest.h"
#include "sync/startup_check.h"

using namespace q472;

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// The card the news slot holds before any check runs; the tests compare against it to tell cards
// that were kept from cards that were replaced.
const std::vector<NewsCard> kBuiltIn = {{"Built in", "today", "The card the launcher ships with."}};

// Unwrapped with value(), so a key that cannot be derived from the test PEM stops the test instead
// of reaching the check.
std::string test_key_hex() { return q472_publish::public_key_hex(test_key_pem()).value(); }

// The slots as the window holds them before the check posts.
struct Slots {
  // Starts lowered, so only the check itself can raise it.
  Flag logged_out = make_flag(false);
  // Starts with the offer "stale", so a test can tell an offer that was replaced with none from
  // one that was left untouched.
  NewLauncherSlot new_launcher{std::optional<std::string>("stale")};
  Slot<CheckResult> check;
  // Starts with the built-in card, as the window's news slot does.
  NewsSlot news{kBuiltIn};

  // The list and news URLs are both built from the host's base. The token defaults to empty and
  // the installed build to none. An empty key means no list is fetched at all.
  void run(SiteHost& host, const std::string& key, const LauncherSelf& self = {}, const std::string& token = "",
           std::optional<std::int64_t> installed_build = std::nullopt) {
    // The tests read the slots right after this returns, so the call has posted every result by
    // the time it comes back.
    run_startup_checks(HttpAgent(), host.base() + "/manifest-windows.signed", token, host.base() + "/news.json",
                       logged_out, new_launcher, check, news, key, self, installed_build);
  }
};

std::string header(const httplib::Headers& headers, const std::string& name) {
  auto it = headers.find(name);
  return it == headers.end() ? std::string("<none>") : it->second;
}

}  // namespace

TEST(StartupCheck, ReadyCarriesTheListAndTheTokenAndTheNewsReplaceTheBuiltInCards) {
  SiteHost host;
  // Two files are published, which the host's news card reports as "2 file(s)".
  const Manifest published = host.publish({{"game.exe", "game"}, {"data/a.txt", "aaa"}});
  Slots s;
  // The token is passed with no LauncherSelf, so no launcher offer can follow from this run.
  s.run(host, test_key_hex(), {}, "tok-123");

  const CheckResult result = s.check.copy();
  ASSERT_TRUE(std::holds_alternative<CheckReady>(result));
  EXPECT_EQ(std::get<CheckReady>(result).manifest, published);
  EXPECT_FALSE(s.logged_out->load());
  // A list without a launcher row replaces whatever was offered before with none.
  EXPECT_EQ(s.new_launcher.copy(), std::nullopt);

  // last_headers holds the headers of the most recent request to that path.
  auto list_headers = host.control().last_headers("/manifest-windows.signed");
  // The token goes to the list request as a Bearer header, but it is not sent to the news request
  // below.
  EXPECT_EQ(header(list_headers, "Authorization"), "Bearer tok-123");
  EXPECT_EQ(header(list_headers, "x-q472-launcher"), launcher_version());
  auto news_headers = host.control().last_headers("/news.json");
  EXPECT_EQ(header(news_headers, "Authorization"), "<none>");
  EXPECT_EQ(header(news_headers, "x-q472-launcher"), launcher_version());

  // The host's own news card: it gives the build in the title, leaves the date empty and counts
  // the published files.
  const std::vector<NewsCard> published_news = {{"Build 1 is out", "", "2 file(s) in this build."}};
  EXPECT_EQ(s.news.copy(), published_news);
}

// 401 maps to the refused-login text and raises the flag. 500 and 404 fail with their own texts
// and leave it lowered.
TEST(StartupCheck, HostErrorsBecomeFailedAndOnlyARefusedLoginSetsTheFlag) {
  struct Case {
    int status;
    std::string text;
    bool logged_out;
  };
  for (const Case& c : {Case{401, kRefusedLoginText, true}, Case{500, "the host said 500", false},
                        Case{404, kNotSignedText, false}}) {
    SCOPED_TRACE(c.status);
    SiteHost host;
    host.publish({{"game.exe", "game"}});
    // Only the list path is faulted, so the news are still served and replace the built-in card in
    // every case.
    host.control().set_fault("/manifest-windows.signed", q472_host::Fault::answer(c.status));
    Slots s;
    s.run(host, test_key_hex(), {}, "tok");
    EXPECT_EQ(s.check.copy(), CheckResult(CheckFailed{c.text}));
    EXPECT_EQ(s.logged_out->load(), c.logged_out);
    // Without a list the offer is left as it was.
    EXPECT_EQ(s.new_launcher.copy(), std::optional<std::string>("stale"));
    EXPECT_EQ(s.news.copy().size(), 1u);
    EXPECT_EQ(s.news.copy()[0].title, "Build 1 is out");
  }
}

TEST(StartupCheck, TheEmptyKeyAsksTheHostForNoListButTheNewsStillArrive) {
  SiteHost host;
  host.publish({{"game.exe", "game"}});
  Slots s;
  // With an empty key the list request is skipped and the check fails with the not-signed text;
  // the news are fetched exactly once regardless.
  s.run(host, "", {}, "tok");
  EXPECT_EQ(s.check.copy(), CheckResult(CheckFailed{kNotSignedText}));
  EXPECT_EQ(host.control().hits("/manifest-windows.signed"), 0u);
  EXPECT_EQ(host.control().hits("/news.json"), 1u);
  EXPECT_FALSE(s.logged_out->load());
  EXPECT_EQ(s.new_launcher.copy(), std::optional<std::string>("stale"));
  EXPECT_EQ(s.news.copy()[0].title, "Build 1 is out");
}

TEST(StartupCheck, NewsBodiesThatHoldNoCardLeaveTheCurrentOnes) {
  struct Case {
    std::string body;
    std::vector<std::string> titles;
  };
  const std::vector<std::string> kept = {"Built in"};
  // A body is taken only as an "entries" array or a top-level array with at least one card. An
  // empty array, a non-array "entries", another key, non-JSON text or an empty body all keep the
  // current cards.
  const std::vector<Case> cases = {
      {R"({"entries": []})", kept},
      {R"({"entries": [{"title": "Only", "date": "1 May", "text": "one"}]})", {"Only"}},
      {R"([{"title": "A"}, {"title": "B"}])", {"A", "B"}},
      {R"({"entries": {"title": "not an array"}})", kept},
      {R"({"news": [{"title": "other key"}]})", kept},
      {"<html>not json</html>", kept},
      {"", kept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    SiteHost host;
    q472_publish::GameOptions options;
    options.news_json = c.body;
    host.publish({{"game.exe", "game"}}, options);
    Slots s;
    s.run(host, test_key_hex());
    std::vector<std::string> titles;
    for (const auto& card : s.news.copy()) titles.push_back(card.title);
    EXPECT_EQ(titles, c.titles);
    // Whatever the news body holds, the list check still ends Ready.
    EXPECT_TRUE(std::holds_alternative<CheckReady>(s.check.copy()));
  }
}

TEST(StartupCheck, ANewsErrorStatusKeepsTheCards) {
  SiteHost host;
  host.publish({{"game.exe", "game"}});
  // An error status on the news path keeps the built-in card, just as a body without a card does.
  host.control().set_fault("/news.json", q472_host::Fault::answer(503));
  Slots s;
  s.run(host, test_key_hex());
  EXPECT_EQ(s.news.copy(), kBuiltIn);
}

TEST(StartupCheck, BrokenSlotsArePassedOver) {
  SiteHost host;
  host.publish({{"game.exe", "game"}});
  Slots s;
  // Both slots are broken before the check posts. The check slot then still reads Pending, and the
  // offer slot reads as none even though it began as "stale".
  s.check.break_slot();
  s.new_launcher.break_slot();
  s.run(host, test_key_hex());
  EXPECT_EQ(s.check.copy(), CheckResult(CheckPending{}));
  EXPECT_EQ(s.new_launcher.copy(), std::nullopt);
  // The news still arrive after the broken slots.
  EXPECT_EQ(s.news.copy()[0].title, "Build 1 is out");
}

TEST(StartupCheck, ANewerLauncherIsOfferedOnlyToAnInstalledLauncherThatDiffers) {
  TempDir dir;
  const fs::path offered = dir / "offered.exe";
  // The offered and running executables hold different bytes, so their hashes differ.
  write_file(offered, "launcher build 3");
  const fs::path other = dir / "running.exe";
  write_file(other, "launcher build 2");
  fs::create_directories(data_dir(dir.path()));
  // An empty "launcher" file in the data directory serves as the install marker the cases rely on.
  write_file(data_dir(dir.path()) / "launcher", "");

  SiteHost host;
  q472_publish::GameOptions options;
  options.launcher = offered;
  options.launcher_version = "0.3.0";
  const Manifest published = host.publish({{"game.exe", "game"}}, options);
  // Setting options.launcher makes the published list carry a launcher row.
  ASSERT_TRUE(published.launcher);

  struct Case {
    const char* what;
    LauncherSelf self;
    std::optional<std::string> offer;
  };
  // An offer needs both an install directory and a known executable path. It is made when the
  // running file's hash differs from the listed one, or when the running file cannot be read. A
  // matching hash gives none.
  const std::vector<Case> cases = {
      {"a different executable", {dir.path(), other}, "0.3.0"},
      {"the same executable", {dir.path(), offered}, std::nullopt},
      {"an executable that cannot be read", {dir.path(), dir / "gone.exe"}, "0.3.0"},
      {"no install marker", {std::nullopt, other}, std::nullopt},
      {"no known path", {dir.path(), std::nullopt}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Slots s;
    s.run(host, test_key_hex(), c.self);
    EXPECT_EQ(s.new_launcher.copy(), c.offer);
  }

  // A launcher row with an empty hash is never offered.
  Manifest without_hash = published;
  without_hash.launcher->sha256.clear();
  EXPECT_EQ(offered_launcher_version(without_hash, {dir.path(), other}), std::nullopt);
  // The hash is compared as exact text.
  Manifest upper = published;
  std::string upper_hash = upper.launcher->sha256.hex();
  for (auto& ch : upper_hash) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  upper.launcher->sha256 = Sha256Digest(upper_hash);
  // An upper-case hash of the very same file is offered, because it does not match the lower-case
  // text computed for that file.
  EXPECT_EQ(offered_launcher_version(upper, {dir.path(), offered}), std::optional<std::string>("0.3.0"));
}

// A list older than the installed build is no failure to reach the host: it is refused
// with a text that names both builds, its launcher is not offered, and the news still
// arrive. The installed build's own number, or none installed, takes the list.
TEST(StartupCheck, AListOlderThanTheInstalledBuildIsRefusedAndOffersNoLauncher) {
  TempDir dir;
  write_file(dir / "old.exe", "launcher of build 3");
  write_file(dir / "running.exe", "launcher of build 5");
  fs::create_directories(data_dir(dir.path()));
  write_file(data_dir(dir.path()) / "launcher", "");
  const LauncherSelf self{dir.path(), dir / "running.exe"};

  SiteHost host;
  q472_publish::GameOptions options;
  // The list is published as build 3, older than the installed build 5 passed below.
  options.build = 3;
  options.launcher = dir / "old.exe";
  options.launcher_version = "0.3.0";
  const Manifest published = host.publish({{"game.exe", "game"}}, options);

  Slots refused;
  refused.run(host, test_key_hex(), self, "", 5);
  // Unlike the plain host errors above, which build CheckFailed from the text alone, this failure
  // sets the second field to true.
  EXPECT_EQ(refused.check.copy(),
            CheckResult(CheckFailed{"the download list is build 3, older than the installed build 5: not installed",
                                    true}));
  EXPECT_EQ(refused.new_launcher.copy(), std::nullopt);
  // The news still replace the built-in card even though the list was refused.
  EXPECT_NE(refused.news.copy(), kBuiltIn);

  // An installed build of 3, equal to the list's, or no installed build at all, takes the list and
  // offers its launcher.
  for (const std::optional<std::int64_t> installed : {std::optional<std::int64_t>(3), std::optional<std::int64_t>()}) {
    Slots taken;
    taken.run(host, test_key_hex(), self, "", installed);
    EXPECT_EQ(taken.check.copy(), CheckResult(CheckReady{published}));
    EXPECT_EQ(taken.new_launcher.copy(), std::optional<std::string>("0.3.0"));
  }
}
