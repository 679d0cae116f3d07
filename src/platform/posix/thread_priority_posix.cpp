// POSIX form of platform/thread_priority.h.
#include "platform/thread_priority.h"

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace q472 {

void lower_this_thread_priority() {
#ifdef __linux__
  // Linux keeps a niceness for each thread, named by its thread id; the process's
  // other threads keep theirs. Threads this one starts inherit it.
  const auto tid = static_cast<id_t>(syscall(SYS_gettid));
  (void)setpriority(PRIO_PROCESS, tid, 10);
#endif
}

}  // namespace q472
