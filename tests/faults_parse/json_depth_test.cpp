// Documents that cost far more memory to read than their size: a depth bomb (arrays
// nested millions deep) is refused where its nesting passes the limit, before any tree
// is built, by every reader of outside JSON; a long flat list still reads. Peak memory
// is measured in a child process (its high-water mark before and after the read).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "products/product_list.h"
#include "records/news.h"
#include "records/records.h"
#include "records/strict_json.h"

using namespace q472;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

long max_rss_bytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss * 1024L;
}

// How far the high-water mark of a child rose while it ran `read` (bytes); -1 when
// `read` gave false (the child's own expectations do not reach this process).
long peak_growth_of(const std::function<bool()>& read) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const long before = max_rss_bytes();
    const bool ok = read();
    const long grew = ok ? max_rss_bytes() - before : -1;
    (void)!write(fds[1], &grew, sizeof grew);
    _exit(0);
  }
  close(fds[1]);
  long grew = -1;
  if (::read(fds[0], &grew, sizeof grew) != static_cast<ssize_t>(sizeof grew)) grew = -1;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return grew;
}

std::string depth_bomb(std::size_t bytes) { return std::string(bytes / 2, '[') + std::string(bytes / 2, ']'); }

}  // namespace

TEST(JsonDepth, TheLimitIsTheDepthItselfInEveryReader) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(check_json_depth(nested(kJsonDepthLimit)));
  EXPECT_EQ(check_json_depth("{\"a\":\n " + nested(kJsonDepthLimit) + "}").error(),
            "recursion limit exceeded at line 2 column 129");
  // Brackets inside strings, escaped quotes included, are text.
  EXPECT_TRUE(check_json_depth("[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]"));

  // Both key rules of the strict reader (it counts the levels that hold a value).
  const std::string at_limit = nested(kJsonDepthLimit);
  const std::string past_limit = nested(kJsonDepthLimit + 2);
  for (KeyRule rule : {KeyRule::unique, KeyRule::last_wins}) {
    StrictReader ok(at_limit, rule);
    StrictValue v;
    EXPECT_TRUE(ok.start() && ok.value(v) && ok.skip_container() && ok.finish()) << ok.error();
    StrictReader deep(past_limit, rule);
    EXPECT_FALSE(deep.start() && deep.value(v) && deep.skip_container() && deep.finish());
    EXPECT_EQ(deep.error().rfind("recursion limit exceeded at line 1 column ", 0), 0u) << deep.error();
  }

  const auto list = parse_products(R"({"_comment":)" + nested(kJsonDepthLimit + 1) + R"(,"products":[]})");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), "the list: recursion limit exceeded at line 1 column 140");
  EXPECT_TRUE(parse_products(R"({"_comment":)" + nested(kJsonDepthLimit - 1) + R"(,"products":[]})"));
  EXPECT_FALSE(read_news_body(nested(kJsonDepthLimit + 1)));
}

// 9.9 MiB of [[[…]]] once peaked at 410 MB in the product list's reader.
TEST(JsonDepth, ABombIsRefusedWithoutItsTree) {
  const std::string bomb = depth_bomb(9.9 * kMiB);
  const long text = static_cast<long>(bomb.size());
  const std::pair<const char*, std::function<bool()>> readers[] = {
      {"product list", [&] { return !parse_products(bomb); }},
      {"news", [&] { return !read_news_body(bomb); }},
      {"download list", [&] { return !read_manifest_json(bomb); }},
      {"strict tree", [&] { return !parse_strict_json(bomb); }},
  };
  for (const auto& [what, read] : readers) {
    const long grew = peak_growth_of(read);
    ASSERT_GE(grew, 0) << what;
    EXPECT_LT(grew, text) << what;
    std::printf("%s: %ld bytes more for %ld bytes of text\n", what, grew, text);
  }
}

// A long list that is no bomb is read whole. The product list is read into one JSON
// value first, whose nodes cost about twenty to thirty times the text of a list of
// tiny values: the bound is loose, and catches a reader that holds far more than that.
TEST(JsonDepth, ALongFlatListIsReadWithinALooseMultipleOfItsSize) {
  std::string numbers = R"({"_comment":[)";
  while (numbers.size() < 10 * kMiB) numbers += "0,";
  numbers.back() = ']';
  numbers += R"(,"products":[{"id":"p","platform":"any"}]})";
  const long text = static_cast<long>(numbers.size());
  const long grew = peak_growth_of([&] {
    const auto list = parse_products(numbers);
    return list && list->products.size() == 1;
  });
  std::printf("flat list: %ld bytes more for %ld bytes of text\n", grew, text);
  ASSERT_GE(grew, 0);
  EXPECT_LT(grew, 48 * text);
}
