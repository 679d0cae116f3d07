/*
 * Lays out each of the first n cards' body text as a wrapped block, one block per card and in card
 * order, for the main screen's news column.
 */
#include "window/screens/news_layout.h"

#include <algorithm>

namespace q472 {

std::vector<TextBlock> layout_news_texts(const std::vector<NewsCard>& cards, std::size_t n, float body_size,
                                         Colour body_colour, float card_width) {
  std::vector<TextBlock> out;
  const std::size_t count = std::min(n, cards.size());
  // The max keeps the wrap width positive, so a card 44 points wide or narrower still wraps, at 1
  // point.
  const float wrap = std::max(card_width - 44.0f, 1.0f);
  for (std::size_t i = 0; i < count; ++i)
    out.push_back(layout_text(cards[i].text, fw::kProportional, body_size, body_colour, wrap));
  return out;
}

}  // namespace q472
