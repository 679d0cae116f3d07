#pragma once

namespace q472 {
// Puts the calling thread behind the process's other threads for the processor. Work
// done ahead on a thread of its own (a font bake, images decoded for later) would
// otherwise take turns with the window thread, which has the first frame to show; on a
// busy machine those turns are what the player waits for. Nothing when it cannot.
void lower_this_thread_priority();

}  // namespace q472
