// Documents of many keys are read in time that grows with their size, not its square:
// the product list, the news body, the crash file and the account record, each read
// the way the launcher reads them. No timing is asserted; before the sorted values a
// list like the one below took minutes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "crash/watch.h"
#include "platform/os.h"
#include "products/product_list.h"
#include "records/account.h"
#include "records/news.h"
#include "support/test_support.h"

using namespace q472;

using testing_support::TempDir;
using testing_support::write_file;

namespace {

// `count` keys "k0".."k{count-1}" with small values, joined for an object's inside.
std::string many_keys(std::size_t count) {
  std::string out;
  out.reserve(count * 12);
  for (std::size_t i = 0; i < count; ++i) {
    out += "\"k" + std::to_string(i) + "\":" + std::to_string(i % 10) + ",";
  }
  return out;
}

}  // namespace

TEST(ManyKeys, ProductListWithManyKeysIsReadWhole) {
  // About 2.5 MB: 200,000 unknown keys in one row and 2,000 rows beside it.
  std::string text = R"({"_comment":"x",)" + many_keys(100'000) + R"("products":[)";
  text += R"({)" + many_keys(100'000) +
          R"("id":"big","platform":"windows","size":7,"needs_code":1,"id":"big-last"},)";
  for (int i = 0; i < 2000; ++i)
    text += R"({"id":"p)" + std::to_string(i) + R"(","platform":")" + (i % 2 ? "any" : "linux") + R"(","size":)" +
            std::to_string(i) + "},";
  text.back() = ']';
  text += R"(,"launcher":{"windows":{"version":3,"sha256":"AB","version":4}}})";
  ASSERT_GT(text.size(), 2'000'000u);

  const auto list = parse_products(text);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->products.size(), 1001u);
  // A repeated key keeps its last value.
  EXPECT_EQ(list->products[0].id, "big-last");
  EXPECT_EQ(list->products[0].game, "q472");
  EXPECT_EQ(list->products[0].size, 7u);
  EXPECT_EQ(list->products[0].needs_code, 1);
  EXPECT_EQ(list->products[1].id, "p1");
  EXPECT_EQ(list->products[1000].id, "p1999");
  EXPECT_EQ(list->products[1000].size, 1999u);
  ASSERT_TRUE(list->launcher);
  EXPECT_EQ(list->launcher->version, 4);
  EXPECT_EQ(list->launcher->sha256, "AB");

  // One bad row still spoils the whole list, with the reader's description.
  const auto bad = parse_products(R"({"products":[{)" + many_keys(50'000) + R"("size":-1}]})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "the list: products[0]: `size`: invalid type: integer `-1`, expected an unsigned 64-bit integer");
}

TEST(ManyKeys, NewsBodyCrashFileAndAccountRecord) {
  const std::string keys = many_keys(100'000);
  const auto cards = read_news_body(R"({)" + keys + R"("entries":[{)" + keys +
                                    R"("title":"T","date":"D","text":"X","title":"T2"}]})");
  ASSERT_TRUE(cards);
  ASSERT_EQ(cards->size(), 1u);
  EXPECT_EQ((*cards)[0], (NewsCard{"T2", "D", "X"}));
  EXPECT_EQ(read_news_body(R"([{"title":"a"},7])"), (std::vector<NewsCard>{{"a", "", ""}, {}}));
  EXPECT_FALSE(read_news_body("{not json"));
  EXPECT_EQ(read_news_body(R"({"entries":{}})"), std::vector<NewsCard>{});

  // The account record of the install folder, read by the watch run and the window.
  TempDir install;
  write_file(data_dir(install.path()) / "account.json",
             "{" + keys + R"("name":"player1","token":"tok","offline_proof":"p"})");
  const Account a = read_account(install.path());
  EXPECT_EQ(a.name, "player1");
  EXPECT_EQ(a.token, "tok");
  EXPECT_EQ(a.offline_proof, "p");

  // The crash file (under its 1 MiB bound) through a report.
  TempDir local;
  std::optional<std::string> saved;
  if (const char* v = std::getenv("LOCALAPPDATA")) saved = v;
  ::setenv("LOCALAPPDATA", local.path().c_str(), 1);
  write_file(local.path() / "Q472" / "logs" / "crash.json",
             "{" + many_keys(60'000) + R"("panic":"boom","backtrace":"at main"})");
  RunOutcome run;
  run.status = 1;
  run.elapsed_s = 60;
  const auto r = build_crash_report(LauncherConfig(), install.path(), {}, run);
  if (saved)
    ::setenv("LOCALAPPDATA", saved->c_str(), 1);
  else
    ::unsetenv("LOCALAPPDATA");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->panic, "boom");
  EXPECT_EQ(r->backtrace, "at main");
}
