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

}  // namespace q472
