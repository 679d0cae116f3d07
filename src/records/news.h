#pragma once
// News cards: the built-in list from the launcher configuration and the list fetched
// from the file host's news document. Pure functions; any thread may call them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"

namespace q472 {

struct NewsCard {
  std::string title;
  std::string date;
  std::string text;
  bool operator==(const NewsCard&) const = default;
};

// One card from one entry: each field is the entry's string value under its key, else "".
// An entry that is not an object gives an empty card (which still counts as a card).
NewsCard read_news_card(const Json& entry);

// The built-in cards: the entries of the configuration's `news` array in order, less
// those whose `coop` is the integer 1. No `news` array gives no cards.
std::vector<NewsCard> news_cards(const LauncherConfig& config);

// The cards of a fetched news document: the array under `entries`, or the body itself
// when it is an array; otherwise none. No coop filter here.
std::vector<NewsCard> fetched_news_cards(const Json& body);
// The same from the fetched body's text, read into a value that looks keys up in
// logarithmic time (nothing of it is written back, so its key order is not needed).
// None when the body is not JSON.
std::optional<std::vector<NewsCard>> read_news_body(std::string_view body);

}  // namespace q472
