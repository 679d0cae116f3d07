// The uninstall screen: KEEP goes back to the main screen, REMOVE takes the shortcuts
// and the uninstall entry away and leaves the folder to a delayed removal by cmd.
//
// [SECTION] rules
// [SECTION] the screen
#include <fmt/format.h>

#include <system_error>
#include <vector>

#include "core/text.h"
#include "install/install.h"
#include "platform/os.h"
#include "sync/folder_lock.h"
#include "window/app/app.h"
#include "window/app/status_text.h"
#include "window/screens/setup_screen.h"

namespace q472 {

namespace fs = std::filesystem;

// [SECTION] rules
std::optional<std::string> removal_refusal(const std::string& folder_text) {
  if (folder_text.find('%') != std::string::npos)
    return fmt::format("{}: the name holds %, which Windows would read as a variable", folder_text);
  const fs::path folder = utf8_path(folder_text);
  if (!folder.is_absolute()) return fmt::format("{}: not a full path", folder_text);
  if (!folder.lexically_normal().has_relative_path()) return fmt::format("{}: the root of a drive", folder_text);
  return std::nullopt;
}

std::string removal_command(const std::string& folder_text) {
  return fmt::format("ping -n 3 127.0.0.1 >NUL & rmdir /S /Q \"{}\"", folder_text);
}

namespace {
// Whether `inner` is `outer` or lies inside it, compared component by component
// (letter case ignored where file names ignore it).
bool inside(const fs::path& inner, const fs::path& outer) {
  auto norm = [](const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& c : p.lexically_normal()) {
      if (c.empty()) continue;
      out.push_back(file_names_ignore_case() ? to_lower_ascii(path_text(c)) : path_text(c));
    }
    return out;
  };
  const auto a = norm(inner), b = norm(outer);
  if (b.empty() || a.size() < b.size()) return false;
  for (std::size_t i = 0; i < b.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}
}  // namespace

ProcessSpec removal_process(const fs::path& folder, const fs::path& own_working_folder) {
  ProcessSpec spec;
  spec.program = "cmd";
  spec.search_path = true;
  spec.args = {"/C"};
  spec.raw = removal_command(path_text(folder));
  spec.creation_flags = kCreateNoWindow | kDetachedProcess;
  if (!own_working_folder.empty() && inside(own_working_folder, folder) && folder.has_parent_path())
    spec.cwd = folder.parent_path();
  return spec;
}

// [SECTION] the screen
void LauncherApp::uninstall_screen(const ScreenFrame& f) {
  const ImRect& r = f.r;
  const ImVec2 at(r.Min.x + 36, r.Min.y + 290);
  const UiRegion content = begin_panel(f.painter, textures.panel, ImRect(at, ImVec2(at.x + 440, at.y + 200)));
  panel_label(content, "Remove Q472?", 26, f.colours.gold);
  // A long folder loses letters from its middle, so that the sentence stays whole and
  // leaves room for the lines below it.
  const float width = content.rect.GetWidth();
  constexpr int kFolderLines = 3;
  const std::string what = fit_middle(
      path_text(folder),
      [](const std::string& shown) {
        return fmt::format("Everything in {} goes: the game, its shortcuts, its entry in Settings › Apps.", shown);
      },
      [&](const std::string& text) { return !fit_lines(text, 16, width, kFolderLines, false).cut; });
  panel_label(content, what, 16, f.colours.text, kFolderLines);
  panel_label(content, "Your saves stay on this PC.", 14, f.colours.text_dim);
  if (!status.empty()) {
    const std::string shown =
        fit_around_path(status, {path_text(folder)}, 15, width, panel_lines_left(content, 15), false);
    panel_label(content, shown, 15, f.colours.red);
    if (shown != status)
      whole_text_tooltip("##whole_status", ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()), status);
  }
  end_panel();

  // KEEP takes the primary place on the right, where INSTALL and PLAY sit on the other
  // screens, so that a player who clicks there out of habit loses nothing. It is still
  // drawn first: the first Tab lands on the safe choice.
  const ImRect keep(ImVec2(r.Max.x - 360, r.Max.y - 120), ImVec2(r.Max.x - 40, r.Max.y - 32));
  const ImRect remove(ImVec2(r.Max.x - 700, r.Max.y - 120), ImVec2(r.Max.x - 380, r.Max.y - 32));
  const bool keep_clicked = big_button(textures, keep, "KEEP", true);
  f.stop();
  const bool remove_clicked = big_button(textures, remove, "REMOVE", true, ButtonLook::Danger);
  f.stop();
  // Escape takes the safe choice.
  if (keep_clicked || f.escape)
    keep_installed();
  else if (remove_clicked)
    remove_installed();
}

void LauncherApp::keep_installed() {
  screen = Screen::Main;
  // A broken slot reads as Pending; a check that has ended is not repeated.
  bool pending = true;
  check_result.update([&](CheckResult& value) { pending = std::holds_alternative<CheckPending>(value); });
  if (pending) start_check();
}

void LauncherApp::remove_installed() {
  const std::string text = path_text(folder);
  // Nothing is touched for a folder that the command would not remove as shown.
  if (auto refused = removal_refusal(text)) {
    status = fmt::format("Not removed: {}", *refused);
    return;
  }
  // Never while another launcher works on the folder; held until the removal is on its way.
  const auto lock = lock_now(install_lock_file(folder), folder);
  if (!lock) {
    status = fmt::format("Not removed: {}", lock.error());
    return;
  }
  for (const auto& link : shortcut_paths(install_name(config))) {
    std::error_code ignored;
    fs::remove(link, ignored);
  }
  (void)run_hidden("reg", {"delete", kUninstallKey, "/f"});
  std::error_code ec;
  const fs::path own = fs::current_path(ec);
  auto started = start_detached(removal_process(folder, ec ? fs::path() : own));
  if (!started) {
    status = fmt::format("Not removed: {}", started.error());
    return;
  }
  close_window = true;
}

}  // namespace q472
