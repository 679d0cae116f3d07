#pragma once

namespace q472 {
// Handing freed memory back to the system. The heaps keep what was freed for later:
// after a large structure goes (a read file list, a frame's decoded images) that
// memory would stay counted against the process. Any thread; it takes a moment.
void give_back_free_memory();

// Makes every large block (a decoded image, a font atlas's pixels, a driver's staging
// copy) its own mapping, handed back to the system the moment it is freed. Without it
// the heap raises its bar for such blocks after the first large one is freed, and the
// later ones stay inside the heaps, where what is freed around live memory stays
// counted against the process. For a process that frees large blocks once and then
// idles for a long time (the window); any thread, before the blocks are made.
void give_large_blocks_back_at_once();

}  // namespace q472
