#pragma once
// Putting a new executable in place of the running one, which the shortcuts and the
// uninstall entry name: a kill or a power cut at any moment must leave a whole program
// under that name. Any thread.
#include <filesystem>
#include <functional>
#include <string>
#include <tl/expected.hpp>

namespace q472 {

// Gives `target` the file `new_file` (which is consumed) and keeps the previous one as
// `old` (replacing what is there). The new file takes the target's permissions. On
// failure the target is as it was, `old` is absent and `new_file` stays for the caller.
//
// POSIX lets a running program's file be replaced by one rename: the previous file is
// linked to `old` first (copied where the file system has no links), the new file
// reaches the disk, and one rename puts it over the target, so the name is never
// empty. Windows will not replace the file of a running program: the previous file
// moves to `old` and the new one to the target in two moves right after each other,
// and between them the name is empty.
//
// `before_step` is called before each step that changes a name (tests stop the
// process there).
tl::expected<void, std::string> replace_running_executable(const std::filesystem::path& target,
                                                           const std::filesystem::path& new_file,
                                                           const std::filesystem::path& old,
                                                           const std::function<void()>& before_step = {});

}  // namespace q472
