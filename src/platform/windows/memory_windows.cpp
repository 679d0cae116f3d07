// Windows form of platform/memory.h.
#include "platform/memory.h"

// The heap's own policy decides when freed pages go back to the system.
void give_back_free_memory() {}
