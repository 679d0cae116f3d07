// POSIX form of platform/memory.h.
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "platform/memory.h"

namespace q472 {

void give_back_free_memory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace q472
