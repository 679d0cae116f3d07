// POSIX form of platform/memory.h.
#include "platform/memory.h"

// Any C library header names the library; __GLIBC__ is unknown before one.
#include <cstdlib>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace q472 {

void give_back_free_memory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

void give_large_blocks_back_at_once() {
#ifdef __GLIBC__
  // glibc's own starting bars; setting them keeps the heap from raising them. The
  // trim bar matters as much: a thread's heap shrinks only while the free memory at
  // its end exceeds it, and malloc_trim does not touch that end.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
#endif
}

}  // namespace q472
