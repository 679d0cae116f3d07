// Archive entry names as the whole-archive install makes them safe: the result never
// climbs out, never starts at a root and has no empty, "." or ".." part. The rule is
// private to the install's source, which is compiled into this target whole.
#include "fuzz_check.h"
#include "products/product_folder.cpp"

using namespace q472;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const auto safe = safe_entry_name(fuzz_text(data, size));
  if (!safe || safe->empty()) return 0;
  FUZZ_CHECK(safe->front() != '/' && safe->back() != '/');
  FUZZ_CHECK(safe->find('\\') == std::string::npos && safe->find('\0') == std::string::npos);
  std::size_t start = 0;
  while (start <= safe->size()) {
    auto end = safe->find('/', start);
    if (end == std::string::npos) end = safe->size();
    const std::string_view part(safe->data() + start, end - start);
    FUZZ_CHECK(!part.empty() && part != "." && part != "..");
    start = end + 1;
  }
  return 0;
}
