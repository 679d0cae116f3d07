#pragma once

namespace q472 {
// Handing freed memory back to the system. The heaps keep what was freed for later:
// after a large structure goes (a read file list, a frame's decoded images) that
// memory would stay counted against the process. Any thread; it takes a moment.
void give_back_free_memory();

}  // namespace q472
