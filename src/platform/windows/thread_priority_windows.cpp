// Windows form of platform/thread_priority.h.
#include "platform/thread_priority.h"

#include <windows.h>

namespace q472 {

void lower_this_thread_priority() { (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

}  // namespace q472
