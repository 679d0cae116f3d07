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

void give_back_big_blocks_at_once() {
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, 512 * 1024);
#endif
}

void reuse_big_blocks() {
#ifdef __GLIBC__
  // A fixed bound also fixes the heaps' trim bound at its default (128 KiB): a freed
  // frame at a heap's top would go back at once and be faulted in again for the next.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}

}  // namespace q472
