// The signed download list's body: a line of signature hex digits, then the list
// itself, read as the sync reads them once the signature is checked.
#include "fuzz_check.h"
#include "records/records.h"
#include "sync/signed_manifest.h"

using namespace q472;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const auto all = fuzz_text(data, size);
  const auto lf = all.find('\n');
  const auto sig = hex_decode(all.substr(0, lf));
  if (sig) FUZZ_CHECK(sig->size() * 2 <= all.substr(0, lf).size());
  if (lf != std::string_view::npos) (void)read_manifest_json(all.substr(lf + 1));
  return 0;
}
