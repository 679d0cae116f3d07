#pragma once
// Installing the launcher into Windows: data folder, icon, executable copy,
// Start-menu and Desktop shortcuts (through powershell), the uninstall entry
// (through reg) and last the marker. The same helpers serve the uninstall.
//
// install_launcher and run_hidden block their caller until the child programs have
// ended; the setup screen calls them on the window thread, --auto on the main thread.
// Nothing here is shared between threads.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <tl/expected.hpp>
#include <vector>

namespace q472 {

inline constexpr const char* kUninstallKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Q472";
inline constexpr const char* kInstalledExeName = "Q472 Launcher.exe";
inline constexpr const char* kMarkerName = "launcher";
inline constexpr std::string_view kMarkerText = "Q472 launcher install\n";
inline constexpr const char* kIconName = "icon.ico";
inline constexpr const char* kPublisher = "Q472 Games";
inline constexpr const char* kLogoImage = "assets/textures/logo_512.png";

// Installs into `dir` under the display name `name`; gives the installed executable.
// The first failure ends the install; what was made before it stays, and the marker
// is written only once everything else is in place.
tl::expected<std::filesystem::path, std::string> install_launcher(const std::filesystem::path& dir,
                                                                  const std::string& name);

// The Start-menu shortcut (from APPDATA) then the Desktop one (from USERPROFILE),
// each only when its variable is set and valid Unicode.
std::vector<std::filesystem::path> shortcut_paths(const std::string& name);

// Runs a program by name, hidden, and waits: "{} failed ({})" on a non-zero exit,
// the system's text when it does not start.
tl::expected<void, std::string> run_hidden(const std::string& program, const std::vector<std::string>& args);

// "exit code: {}" in decimal, or in hexadecimal with "0x" when the top bit is set.
std::string exit_code_text(std::uint32_t code);

// The path's display text, safe between apostrophes in a PowerShell command: every
// character PowerShell takes for a single quote (' and U+2018 to U+201B) is doubled.
std::string ps_quote(const std::filesystem::path& path);

// The PowerShell script that makes one shortcut.
std::string shortcut_script(const std::filesystem::path& shortcut, const std::filesystem::path& target,
                            const std::filesystem::path& icon);

}  // namespace q472
