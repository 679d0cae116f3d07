// Freed memory handed back to the system: what a long-idle window relies on to keep its
// footprint once its start-up work is done.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/memory.h"

using namespace q472;

namespace {

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

// `count` blocks of `size` bytes, every page written, then a live block above them;
// the blocks are freed, the live one is the caller's to free. Empty when one failed.
char* blocks_freed_below_a_live_one(std::size_t size, std::size_t count) {
  std::vector<char*> blocks;
  for (std::size_t i = 0; i < count; ++i) {
    auto* p = static_cast<char*>(std::malloc(size));
    if (!p) break;
    std::memset(p, 1, size);
    blocks.push_back(p);
  }
  auto* live = blocks.size() == count ? static_cast<char*>(std::malloc(size)) : nullptr;
  if (live) std::memset(live, 1, size);
  for (char* p : blocks) std::free(p);
  return live;
}

}  // namespace

TEST(Memory, FreedBlocksBelowALiveOneGoBackWhenAsked) {
  if (sanitized()) GTEST_SKIP() << "a sanitizer's allocator keeps its own pools";
  // Blocks small enough to live inside the heap, with a live one above them: the heap
  // cannot shrink from its end, so only a trim inside it gives their pages back.
  constexpr std::size_t kBlock = 64 * 1024, kCount = 1024;
  char* live = blocks_freed_below_a_live_one(kBlock, kCount);
  ASSERT_NE(live, nullptr);
  const long held = resident_kib();

  give_back_free_memory();
  const long after = resident_kib();
  EXPECT_LT(after, held - static_cast<long>(kBlock * kCount / 1024 / 2))
      << "resident " << held << " KiB before the trim, " << after << " KiB after";
  std::free(live);
}

// Once a big block was freed, the C library would carve blocks up to its size from the
// heap, where a live block above them keeps their pages after they are freed. Asked to,
// each big block is a mapping of its own and goes back as it is freed.
TEST(Memory, BigBlocksGoBackAsTheyAreFreed) {
  if (sanitized()) GTEST_SKIP() << "a sanitizer's allocator keeps its own pools";
  give_back_big_blocks_at_once();
  // A decoded picture, say; kept where the compiler cannot see that it goes unused.
  static char* volatile picture = nullptr;
  picture = static_cast<char*>(std::malloc(8 << 20));
  ASSERT_NE(picture, nullptr);
  std::free(picture);
  constexpr std::size_t kBlock = 1 << 20, kCount = 16;
  const long before = resident_kib();
  char* live = blocks_freed_below_a_live_one(kBlock, kCount);
  ASSERT_NE(live, nullptr);
  const long after = resident_kib();
  EXPECT_LT(after, before + static_cast<long>(kBlock * kCount / 1024 / 4))
      << "resident " << before << " KiB before, " << after << " KiB after the blocks were freed";
  std::free(live);
}
