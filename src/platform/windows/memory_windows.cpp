// Windows form of platform/memory.h.
#include "platform/memory.h"

namespace q472 {

// The heap's own policy decides when freed pages go back to the system.
void give_back_free_memory() {}

}  // namespace q472
