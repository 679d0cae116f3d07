// The product list: kept rows have a usable id and a kept platform, and a game.
#include "fuzz_check.h"
#include "products/product_list.h"

using namespace q472;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const auto list = parse_products(fuzz_text(data, size));
  if (list) {
    for (const auto& p : list->products) {
      FUZZ_CHECK(!p.id.empty() && !p.game.empty());
      FUZZ_CHECK(p.platform == "windows" || p.platform == "any");
    }
  } else {
    FUZZ_CHECK(list.error().rfind("the list: ", 0) == 0);
  }
  return 0;
}
