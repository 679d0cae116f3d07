#pragma once
// The body texts of the news cards, laid out for the main screen. Window thread only.
#include <cstddef>
#include <vector>

#include "records/news.h"
#include "window/framework/kit.h"

namespace q472 {

// One block per card for the first min(n, cards) cards: the text after the ligature
// break, in the proportional family, wrapped at card_width - 44 points.
std::vector<TextBlock> layout_news_texts(const std::vector<NewsCard>& cards, std::size_t n, float body_size,
                                         Colour body_colour, float card_width);

}  // namespace q472
