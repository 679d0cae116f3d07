// Windows form of platform/memory.h.
#include "platform/memory.h"

namespace q472 {

// The heap's own policy decides when freed pages go back to the system.
void give_back_free_memory() {}

void give_back_big_blocks_at_once() {}

void reuse_big_blocks() {}

}  // namespace q472
