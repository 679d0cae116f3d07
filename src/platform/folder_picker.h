#pragma once
// The system's folder picker (zenity on POSIX, the common item dialog on Windows).
// pick_folder blocks its caller until the player closes the dialog; the window calls
// it on a worker thread so that its frames go on. Any thread.
#include <filesystem>
#include <optional>
#include <string>

namespace q472 {

// Opens the picker with a title, starting in `start` (none: where the picker itself
// chooses; a relative start is taken from the working folder). Gives the picked folder,
// or none when the player cancelled. A picker that cannot open counts as cancelled and
// says why in one line on standard error.
std::optional<std::filesystem::path> pick_folder(const std::string& title,
                                                 const std::optional<std::filesystem::path>& start);

}  // namespace q472
