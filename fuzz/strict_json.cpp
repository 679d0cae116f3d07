// The strict reader of records: any bytes give a value or a description, never a crash;
// every value it gives can describe itself; reading without the tree agrees with it.
#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "records/strict_json.h"

using namespace q472;

namespace {
void walk(const StrictValue& v, int depth) {
  FUZZ_CHECK(!v.describe().empty());
  FUZZ_CHECK(v.line >= 1 && v.column >= 1);
  for (const auto& item : v.items) walk(item, depth + 1);
  for (const auto& m : v.members) walk(m.second, depth + 1);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const auto v = parse_strict_json(fuzz_text(data, size));
  if (v)
    walk(*v, 0);
  else
    FUZZ_CHECK(v.error().find(" at line ") != std::string::npos);
  // Passing over the document keeps nothing, but accepts and refuses exactly the same.
  StrictReader r(fuzz_text(data, size));
  const bool read = r.start() && r.skip() && r.finish();
  FUZZ_CHECK(read == v.has_value());
  if (!read) FUZZ_CHECK(r.error() == v.error());
  // Where the later of a repeated key stands, it accepts exactly what a JSON value takes.
  StrictReader last(fuzz_text(data, size), KeyRule::last_wins);
  FUZZ_CHECK((last.start() && last.skip() && last.finish()) == nlohmann::json::accept(fuzz_text(data, size)));
  return 0;
}
