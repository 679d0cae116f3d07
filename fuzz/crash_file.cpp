// The game's crash file and log: crash.json's fields, the log's system facts and the
// scrub, which must change nothing when it runs a second time.
#include "crash/watch.h"
#include "fuzz_check.h"

using namespace q472;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const auto text = fuzz_text(data, size);
  const CrashFile crash = parse_crash_file(text);
  (void)scrub_text(crash.panic);
  const auto lines = split_log_lines(text);
  (void)system_facts(lines);
  for (const auto& line : lines) (void)log_field(line, "memory");
  const std::string once = scrub_text(std::string(text));
  FUZZ_CHECK(scrub_text(once) == once);
  return 0;
}
