// POSIX form of platform/memory.h.
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "platform/memory.h"

void give_back_free_memory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}
