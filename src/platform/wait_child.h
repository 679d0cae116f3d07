#pragma once
// Starting a program and waiting for its end, with its standard streams inherited.
// Used by the watch run on the main thread before any other thread exists; any
// thread may call it, and it blocks the caller until the child has ended.
#include <cstdint>
#include <filesystem>
#include <string>
#include <tl/expected.hpp>
#include <vector>

// Starts `program` (made absolute against the current folder first, so that the
// working folder does not change what it names) with `args` after its own path, in the
// working folder `cwd`, and waits without a time limit.
// The value is the exit status as Windows gives it: an unsigned 32-bit code (a status
// such as 0xC0000005 for an access violation). On POSIX a normal exit gives its code
// 0 to 255 and an end by signal N gives 128 + N, the number a shell shows for it.
// The error is the system's description of why the program could not be started.
tl::expected<std::uint32_t, std::string> run_and_wait(const std::filesystem::path& program,
                                                      const std::vector<std::string>& args,
                                                      const std::filesystem::path& cwd);
