#pragma once
// Running another program and waiting for it, with no console window of its own.
// The program is looked up by name the way the system's shell would (PATH; on
// Windows also the ".exe" suffix); it gets the caller's standard handles and
// environment. Blocks the calling thread until the program has ended. Any thread.
#include <cstdint>
#include <string>
#include <tl/expected.hpp>
#include <vector>

// The program's exit code, or the system's description of why it did not start.
// Where a platform ends a process by a signal, the code is 128 + the signal number,
// as shells report it.
tl::expected<std::uint32_t, std::string> run_and_wait_hidden(const std::string& program,
                                                             const std::vector<std::string>& args);
