#pragma once

namespace q472 {
// Handing freed memory back to the system. The heaps keep what was freed for later:
// after a large structure goes (a read file list, a frame's decoded images) that
// memory would stay counted against the process. Any thread; it takes a moment.
void give_back_free_memory();

// From now on every block of 512 KiB or more is a mapping of its own, which goes back
// to the system as soon as it is freed. The C library otherwise raises that bound to
// the largest block freed so far: once a decoded picture of a few MiB is freed, blocks
// up to that size are carved from the heaps and stay counted after they are freed.
// (Below 512 KiB a driver's shader compiler makes and frees blocks by the hundred.)
// For a program whose big blocks are few, such as the window. Windows: nothing.
void give_back_big_blocks_at_once();
// The other way: blocks below 32 MiB are carved from the heaps and kept there for the
// next one once freed, for work that makes and frees blocks of a few MiB many times a
// second (a background loop's decoded frames), which would otherwise map and zero each
// anew. Windows: nothing.
void reuse_big_blocks();

}  // namespace q472
