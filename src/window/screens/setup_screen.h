#pragma once
// The rules behind the setup and uninstall screens that do not draw: where the folder
// picker starts, what a picked folder becomes, the install folder from the typed text,
// and the delayed removal of an install folder. Any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "platform/spawn.h"
#include "window/framework/kit.h"

namespace q472 {

// The picker's title.
inline constexpr const char* kFolderPickerTitle = "Where to install Q472";
// Beside INSTALL while it cannot install: why not.
inline constexpr const char* kNoFolderHint = "Type a folder or choose one with Change…";

// The label that names the folder field: the size note from the configuration ("" when
// it has none) in its parentheses, with the ligature break.
std::string setup_folder_label(const LauncherConfig& config);

// The folder the picker starts in, from the folder text as typed: its parent folder;
// none (the picker's own choice) when the text is one relative name; "." when it has
// no parent at all (empty, or a bare drive or root).
std::optional<std::filesystem::path> picker_start_folder(std::string_view folder_text);

// A picked folder becomes the install folder: unchanged when it already ends with the
// install name (compared exactly), else with the name added as a new component.
std::filesystem::path picked_install_folder(const std::filesystem::path& picked, const std::string& install_name);

// The status after a failed install into `folder`: "Not installed: {}" with the error;
// an error about the folder itself names the folder and says to choose another.
std::string install_failure_text(std::string_view error, std::string_view folder);

// Why an install folder must not be handed to the removal command, or none. cmd
// expands %NAME% even between double quotes, so a folder text with "%" could name
// another folder; a relative folder depends on cmd's working folder; a drive or root
// would take everything on it.
std::optional<std::string> removal_refusal(const std::string& folder_text);

// cmd's one raw argument: a delay of about two seconds, then the folder removed.
std::string removal_command(const std::string& folder_text);

// The whole start of the delayed removal: cmd /C with the raw command, hidden and
// detached. It works in the launcher's own working folder, unless that lies inside the
// folder to remove (then the folder's parent), since Windows keeps a folder that is a
// process's working folder.
ProcessSpec removal_process(const std::filesystem::path& folder, const std::filesystem::path& own_working_folder);

// ---- window thread ----

// A panel of the setup and uninstall screens: the frame, and its content region (the
// rect inset by 26 points) as a group where the labels and rows follow top to bottom.
UiRegion begin_panel(ImDrawList* painter, const fw::TextureHandle& panel_texture, const ImRect& panel);
void end_panel();

// One label of a panel, wrapped at the region's width, drawn as given (a label that
// wants the ligature break comes with it). It keeps inside the panel's frame: at most
// `max_lines` lines (0: as many as the room left below the cursor holds, at least one);
// a text still too long ends in "…" and shows whole in a tooltip.
void panel_label(const UiRegion& content, std::string_view text, float size, Colour colour, int max_lines = 0);
// How many lines of a text at `size` the panel still holds below the cursor (at least one).
int panel_lines_left(const UiRegion& content, float size);

// The folder row: "Change…" and the text field bound to `folder_text`, labelled by
// `label_id`. While `enabled` is false neither answers. True on the frame "Change…" is
// clicked; the caller opens the picker. Both join the keyboard's order when given one.
bool folder_row(const UiRegion& content, Colour gold, std::string& folder_text, std::string_view label_id,
                bool enabled, FocusOrder* focus = nullptr);

}  // namespace q472
