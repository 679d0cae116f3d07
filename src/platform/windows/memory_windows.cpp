// Windows form of platform/memory.h.
#include "platform/memory.h"

namespace q472 {

// The heap's own policy decides when freed pages go back to the system.
void give_back_free_memory() {}

// The heap already gives each large block its own virtual allocation, released when
// the block is freed.
void give_large_blocks_back_at_once() {}

}  // namespace q472
