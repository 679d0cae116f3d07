// The fetched news body.
#include "fuzz_check.h"
#include "records/news.h"

using namespace q472;

// Nothing is checked here: an input fails only if reading it crashes or trips a sanitizer.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  (void)read_news_body(fuzz_text(data, size));
  return 0;
}
