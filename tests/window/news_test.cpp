// News cards: the built-in list with its coop rule, the fetched document's two shapes,
// and the body layout of the main screen's cards.
#include <gtest/gtest.h>

#include "frame_fixture.h"
#include "window/screens/news_layout.h"

using namespace q472;

using namespace window_test;

// The built-in config gives exactly two cards, and the second has no date, which reads as an empty
// string.
TEST(NewsCards, BuiltInListLeavesCoopCardsOut) {
  const auto cards = news_cards(load_config());
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].title, "Welcome to the playtest");
  EXPECT_EQ(cards[1].title, "Tell us what broke");
  EXPECT_EQ(cards[1].date, "");

  // Of the seven entries only "a", whose coop is the integer 1, is dropped: coop 1.0, "1", true
  // and 2 all keep their cards. So kept runs b, c, d, e, then the card for 7, then the one with a
  // numeric title.
  const Json config = Json::parse(R"({"news": [
    {"title": "a", "coop": 1}, {"title": "b", "coop": 1.0}, {"title": "c", "coop": "1"},
    {"title": "d", "coop": true}, {"title": "e", "coop": 2}, 7, {"title": 3, "text": "t"}]})");
  const auto kept = news_cards(config);
  ASSERT_EQ(kept.size(), 6u);
  EXPECT_EQ(kept[0].title, "b");
  EXPECT_EQ(kept[4], NewsCard{});  // not an object: an empty card that stays
  EXPECT_EQ(kept[5], (NewsCard{"", "", "t"}));
  // A news value that is not an array, or a config that is null, yields no cards.
  EXPECT_TRUE(news_cards(Json{{"news", "x"}}).empty());
  EXPECT_TRUE(news_cards(Json()).empty());
}

TEST(NewsCards, FetchedDocumentShapes) {
  // The card carries coop 1 and an unknown key, and both are ignored here, so a fetched card is
  // kept where the same coop value drops a built-in one.
  const Json card = Json::parse(R"({"title": "T", "date": "D", "text": "X", "coop": 1, "extra": 1})");
  const NewsCard expected{"T", "D", "X"};
  // A fetched document is either a bare array of cards or an object whose entries key holds one;
  // any other shape yields nothing.
  EXPECT_EQ(fetched_news_cards(Json::array({card})), std::vector<NewsCard>{expected});
  EXPECT_EQ(fetched_news_cards(Json{{"entries", Json::array({card})}}), std::vector<NewsCard>{expected});
  EXPECT_TRUE(fetched_news_cards(Json{{"entries", "x"}}).empty());
  EXPECT_TRUE(fetched_news_cards(Json::object()).empty());
  EXPECT_TRUE(fetched_news_cards(Json("news")).empty());
  EXPECT_EQ(fetched_news_cards(Json::array({5})), std::vector<NewsCard>{NewsCard{}});
  // Fields that are null or not strings read as empty strings.
  EXPECT_EQ(read_news_card(Json::parse(R"({"title": null, "date": 3, "text": "x"})")), (NewsCard{"", "", "x"}));
}

TEST(NewsLayout, FirstCardsWrappedInsideTheCardWithLigaturesBroken) {
  auto ctx = make_context();
  std::vector<NewsCard> cards(5, NewsCard{"t", "", "A fine day: the flags are up over the whole town tonight."});
  kit_frame(*ctx, 1.0, [&](ImDrawList*) {
    // Only the first 3 of the 5 cards are laid out, each wrapped at 260 - 44 = 216 points.
    const auto blocks = layout_news_texts(cards, 3, 14, IM_COL32_WHITE, 260);
    ASSERT_EQ(blocks.size(), 3u);
    for (const auto& b : blocks) {
      // A zero-width non-joiner is put between f and the following i or l, so the font draws no fi
      // or fl ligature.
      EXPECT_NE(b.text.find("f\u200Cine"), std::string::npos);
      EXPECT_NE(b.text.find("f\u200Clags"), std::string::npos);
      EXPECT_LE(b.extent.x, 260 - 44);
      EXPECT_GT(b.extent.y, 14 * 1.5f);  // wrapped onto more than one line
      EXPECT_FLOAT_EQ(b.wrap_width, 216);
    }
    // Asking for 9 cards gives the 5 there are.
    EXPECT_EQ(layout_news_texts(cards, 9, 14, IM_COL32_WHITE, 260).size(), 5u);
    EXPECT_TRUE(layout_news_texts({}, 3, 14, IM_COL32_WHITE, 260).empty());
    // A styled section keeps its text as it is.
    EXPECT_EQ(single_section_job({"offline", 15, IM_COL32_WHITE, "proportional"}).text, "offline");
  });
}
