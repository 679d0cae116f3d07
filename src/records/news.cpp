/*
 * Turns news entries into title, date and text cards, from the configuration's Json or from a
 * fetched body parsed here into nlohmann::json; the templates below serve both value types alike.
 * news_cards drops coop entries and reads each of the rest with read_news_card, while the fetched
 * paths go straight through cards_of with no filter.
 */
#include "records/news.h"

#include "records/strict_json.h"

namespace q472 {

namespace {
template <class J>
std::string text_or_empty(const J& entry, const char* key) {
  // A missing key and a value of any other type both give "", so {"title": 5} reads as an empty
  // title.
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return {};
  return it->template get<std::string>();
}

template <class J>
NewsCard card_of(const J& entry) {
  if (!entry.is_object()) return {};
  return {text_or_empty(entry, "title"), text_or_empty(entry, "date"), text_or_empty(entry, "text")};
}

template <class J>
std::vector<NewsCard> cards_of(const J& body) {
  // A body that is an object without an `entries` array, or a scalar, leaves this null and gives
  // no cards.
  const J* entries = nullptr;
  if (body.is_object()) {
    auto it = body.find("entries");
    if (it != body.end() && it->is_array()) entries = &*it;
  } else if (body.is_array()) {
    entries = &body;
  }
  std::vector<NewsCard> out;
  if (!entries) return out;
  for (const J& entry : *entries) out.push_back(card_of(entry));
  return out;
}

// Only an integer 1, signed or unsigned, matches: 1.0, "1" or true leave the card in.
bool is_integer_one(const Json& v) {
  return (v.is_number_integer() || v.is_number_unsigned()) && v.get<std::int64_t>() == 1;
}
}  // namespace

NewsCard read_news_card(const Json& entry) { return card_of(entry); }

std::vector<NewsCard> news_cards(const LauncherConfig& config) {
  std::vector<NewsCard> out;
  const Json* news = config_at(config, {"news"});
  if (!news || !news->is_array()) return out;
  for (const Json& entry : *news) {
    if (entry.is_object()) {
      auto coop = entry.find("coop");
      if (coop != entry.end() && is_integer_one(*coop)) continue;
    }
    out.push_back(read_news_card(entry));
  }
  return out;
}

std::vector<NewsCard> fetched_news_cards(const Json& body) { return cards_of(body); }

std::optional<std::vector<NewsCard>> read_news_body(std::string_view body) {
  // A deep text would cost a tree node per level before the reader saw it was no news.
  if (!check_json_depth(body)) return std::nullopt;
  // With exceptions off a text that is not JSON gives a discarded value instead of a throw.
  const auto doc = nlohmann::json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::nullopt;
  return cards_of(doc);
}

}  // namespace q472
