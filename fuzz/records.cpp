// Download lists and file lists: what reads also writes back and reads again the same.
#include "fuzz_check.h"
#include "records/records.h"

using namespace q472;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const auto text = fuzz_text(data, size);
  if (const auto m = read_manifest_json(text)) {
    const auto again = read_manifest_json(write_manifest_json(*m));
    FUZZ_CHECK(again && *again == *m);
    for (const auto& e : m->files) (void)list_path_ok(e.path);
  }
  if (const auto l = read_file_list_json(text)) {
    const auto again = read_file_list_json(write_file_list_json(*l));
    FUZZ_CHECK(again && *again == *l);
  }
  (void)list_path_ok(text);
  return 0;
}
