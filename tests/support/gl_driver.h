#pragma once
// Mesa's GL driver keeps a few allocations (112 bytes) in its own globals for the
// library's life. GLFW unloads the driver when the window ends, and LeakSanitizer then
// counts them as leaks that no suppression can name: the driver's code is gone by the
// time of the report. Windows opened by sanitizer-built tests keep the driver loaded,
// so the leak check stays on for everything else.
#include <string>
#include <vector>

namespace testing_support {

// Environment entries for a child that opens a window: the driver preloaded (and the
// sanitizer told that this preload is meant). Empty in builds without AddressSanitizer.
std::vector<std::string> gl_driver_env();
// `env` with gl_driver_env() added.
std::vector<std::string> with_gl_driver(std::vector<std::string> env);
// The same for this process: loads the driver once, never to be unloaded.
void keep_gl_driver_loaded();

}  // namespace testing_support
