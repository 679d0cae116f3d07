/*
 * Checks how parse_products turns a list document into product rows plus an optional launcher
 * entry, and how check_url and add_access_code_header treat the links and code that go with
 * requests. Each test feeds text straight to the parser and reads the fields back. The cases pin
 * down three outcomes: shapes that fail the whole list with an error beginning "the list: ", rows
 * that are silently dropped by the platform and id filters, and launcher entries that are ignored
 * without spoiling the list.
 */
#include <gtest/gtest.h>

#include "core/embedded.h"
#include "products/product_list.h"

using namespace q472;

namespace {

// The row text goes between the brackets unchanged, so a caller can pass several rows joined by
// commas.
std::string list_with(const std::string& row) { return R"({"products":[)" + row + "]}"; }

TEST(ParseProducts, BuiltInCopyYieldsTheWindowsOfflinePlaytestOnly) {
  auto list = parse_products(embedded_text("products.json"));
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->products.size(), 1u);
  EXPECT_EQ(list->products[0].id, "offline-playtest-windows");
  EXPECT_EQ(list->products[0].game, "q472");
  EXPECT_EQ(list->products[0].exe, "Q472/Q472.exe");
  EXPECT_TRUE(list->products[0].url.empty());
  EXPECT_FALSE(list->launcher);
}

TEST(ParseProducts, DocumentShapes) {
  auto empty = parse_products(R"({"products":[]})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->products.empty());
  EXPECT_FALSE(empty->launcher);
  // Anything without a products array fails, and so does trailing text after the document. Each
  // failure carries the same prefix with some detail after it, while whitespace around the
  // document is accepted.
  for (const char* bad : {"{}", R"({"products":{}})", R"({"products":null})", "[]", "not json", R"({"products":[]} x)"}) {
    auto r = parse_products(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().rfind("the list: ", 0), 0u) << r.error();
    EXPECT_GT(r.error().size(), std::string("the list: ").size());
  }
  EXPECT_TRUE(parse_products(" \t\r\n{\"products\":[]}\n\t "));
}

TEST(ParseProducts, OneBadRowSpoilsTheWholeListEvenWhenFilteredOut) {
  // Each bad row follows a valid windows row and still fails the whole parse, even when its
  // platform would have filtered it out. A size must be a non-negative integer that fits 64 bits
  // and is not in exponent form, needs_code must be an integer from 0 to 255, id and name must be
  // strings, and a fourteen-item array row or a bare string row is refused.
  for (const char* row : {R"({"id":"a","platform":"linux","size":1.5})", R"({"id":"a","platform":"linux","size":-1})",
                          R"({"id":"a","size":1e6})", R"({"id":"a","needs_code":true})", R"({"id":"a","needs_code":256})",
                          R"({"id":"a","needs_code":-1})", R"({"id":null})", R"({"id":"a","name":3})",
                          R"(["a","g","n","v","windows","u",0,"h","n",0,"e","f","b","extra"])", R"("a row")",
                          R"({"id":"a","size":18446744073709551616})"}) {
    auto r = parse_products(list_with(std::string(R"({"id":"ok","platform":"windows"},)") + row));
    EXPECT_FALSE(r) << row;
  }
  // The edges that still pass are needs_code 255 and size 18446744073709551615, one below the size
  // that failed above.
  auto edge = parse_products(list_with(R"({"id":"a","platform":"any","needs_code":255,"size":18446744073709551615})"));
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->products[0].needs_code, 255);
  EXPECT_EQ(edge->products[0].size, 18446744073709551615ull);
}

// Only rows for windows or any with a non-empty id survive, in list order, and the platform match
// is case-sensitive. An empty or missing game becomes q472, unknown keys are ignored, and an array
// row reads id, game and name first with the platform fifth.
TEST(ParseProducts, RowFilterKeepsOrderAndFillsTheGame) {
  auto r = parse_products(list_with(R"({"id":"a","platform":"windows","game":"other"},
      {"id":"","platform":"windows"}, {"id":"b","platform":"linux"}, {"id":"c","platform":""},
      {"id":"d","platform":"Windows"}, {"id":"e","platform":"any","game":"","unknown":[1,2]},
      ["f","","F","1","windows"])"));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->products.size(), 3u);
  EXPECT_EQ(r->products[0].id, "a");
  EXPECT_EQ(r->products[0].game, "other");
  EXPECT_EQ(r->products[1].id, "e");
  EXPECT_EQ(r->products[1].game, "q472");
  EXPECT_EQ(r->products[2].id, "f");
  EXPECT_EQ(r->products[2].name, "F");
  EXPECT_EQ(r->products[2].game, "q472");
}

TEST(ParseProducts, RowsWhoseIdIsNoPlainFolderNameAreDropped) {
  // The id becomes a folder under the install root that an uninstall removes whole.
  // Written as JSON text: a\\b is one backslash, \u0000 a NUL.
  for (const char* id : {"..", ".", "../up", "a/b", R"(a\\b)", "/", "/etc", R"(\\\\server\\x)", "C:", "C:x", "a:b",
                         R"(\u0000)", R"(a\u0000b)"}) {
    auto r = parse_products(list_with(std::string(R"({"id":")") + id + R"(","platform":"any"},{"id":"ok","platform":"any"})"));
    ASSERT_TRUE(r) << id;
    ASSERT_EQ(r->products.size(), 1u) << id;
    EXPECT_EQ(r->products[0].id, "ok") << id;
  }
  // A dot inside or at the start of an id and spaces are kept, as long as the id is neither . nor
  // .. and holds no slash, backslash, colon or NUL.
  for (const char* id : {"a", "a.b", ".hidden", "a..b", "Q472 Playtest"}) {
    auto r = parse_products(list_with(std::string(R"({"id":")") + id + R"(","platform":"any"})"));
    ASSERT_TRUE(r && r->products.size() == 1) << id;
    EXPECT_EQ(r->products[0].id, id);
  }
}

// Duplicate keys are last-wins at both levels: the second products array replaces the first whole,
// so row a never appears.
TEST(ParseProducts, RepeatedKeyKeepsItsLastValue) {
  auto r = parse_products(R"({"products":[{"id":"a","platform":"windows","name":"one","name":"two"}],
                              "products":[{"id":"b","platform":"any"}]})");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->products.size(), 1u);
  EXPECT_EQ(r->products[0].id, "b");
  auto n = parse_products(R"({"products":[{"id":"a","platform":"windows","name":"one","name":"two"}]})");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->products[0].name, "two");
}

TEST(ParseProducts, LauncherRowNeverSpoilsTheList) {
  auto good = parse_products(
      R"({"products":[],"launcher":{"linux":{"version":9},"windows":{"version":3,"url":"https://h/l","size":5,"sha256":"AB"}}})");
  ASSERT_TRUE(good);
  ASSERT_TRUE(good->launcher);
  EXPECT_EQ(good->launcher->version, 3);
  EXPECT_EQ(good->launcher->url, "https://h/l");
  EXPECT_EQ(good->launcher->size, 5u);
  EXPECT_EQ(good->launcher->sha256, "AB");
  // Only the windows key is read, and any wrong shape there leaves launcher empty while the
  // products still parse. That covers a version that is not an integer fitting a signed 64-bit
  // value, and the five-item array shown here.
  for (const char* launcher : {R"({"windows":{"version":1.5}})", R"({"linux":{"version":1}})", R"({"windows":null})",
                               "null", "[]", R"({"windows":{"version":9223372036854775808}})",
                               R"({"windows":[1,"u",0,"s","x"]})"}) {
    auto r = parse_products(std::string(R"({"products":[],"launcher":)") + launcher + "}");
    ASSERT_TRUE(r) << launcher;
    EXPECT_FALSE(r->launcher) << launcher;
  }
  auto arr = parse_products(R"({"products":[],"launcher":{"windows":[7,"https://h/x"]}})");
  ASSERT_TRUE(arr && arr->launcher);
  EXPECT_EQ(arr->launcher->version, 7);
  EXPECT_EQ(arr->launcher->url, "https://h/x");
}

// A link is accepted only with a lowercase https scheme and an authority equal to the host,
// ignoring case, that ends at a slash, query, fragment or the end of text. A port, user part,
// trailing dot, or a host that only begins with or contains the name is refused, and the error
// echoes the whole link.
TEST(CheckUrl, Table) {
  struct Case {
    const char* url;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"https://files.q472.example/library/products.json", nullptr},
      {"https://FILES.Q472.EXAMPLE/x", nullptr},
      {"https://files.q472.example", nullptr},
      {"https://files.q472.example?x=1", nullptr},
      {"https://files.q472.example#frag", nullptr},
      {"http://files.q472.example/x", "http://files.q472.example/x: not https, refused"},
      {"HTTPS://files.q472.example/x", "HTTPS://files.q472.example/x: not https, refused"},
      {"", ": not https, refused"},
      {"https://files.q472.example:443/x", "https://files.q472.example:443/x: not files.q472.example, refused"},
      {"https://user@files.q472.example/x", "https://user@files.q472.example/x: not files.q472.example, refused"},
      {"https://files.q472.example./x", "https://files.q472.example./x: not files.q472.example, refused"},
      {"https://files.q472.examplex/x", "https://files.q472.examplex/x: not files.q472.example, refused"},
      // An authority that is only the host's beginning.
      {"https://files.q472.exampl/x", "https://files.q472.exampl/x: not files.q472.example, refused"},
      {"https://files/x", "https://files/x: not files.q472.example, refused"},
      {"https:///files.q472.example", "https:///files.q472.example: not files.q472.example, refused"},
      {"https://evil.example/files.q472.example", "https://evil.example/files.q472.example: not files.q472.example, refused"},
  };
  for (const auto& c : cases) {
    auto r = check_url(c.url, "files.q472.example");
    if (c.error == nullptr) {
      EXPECT_TRUE(r) << c.url;
    } else {
      ASSERT_FALSE(r) << c.url;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// The value is passed through without trimming the spaces around or inside it.
TEST(AccessCodeHeader, SetsTheCodeUnchanged) {
  HttpRequest request;
  add_access_code_header(request, " a b ");
  ASSERT_EQ(request.headers.size(), 1u);
  EXPECT_EQ(request.headers[0].first, "x-q472-code");
  EXPECT_EQ(request.headers[0].second, " a b ");
}

}  // namespace
