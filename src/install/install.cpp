/*
 * Installs the launcher for the current user on Windows in a fixed order, stopping at the first
 * failure. The steps are: make the data folder, write the icon (optional), copy the running
 * executable unless it already runs from the target, make shortcuts through PowerShell, write the
 * uninstall values through reg, then write the marker. Each outside program runs through
 * run_hidden. ps_quote and shortcut_script build the PowerShell text, and exit_code_text formats a
 * child's exit status.
 */
#include "install/install.h"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "config/config.h"
#include "core/embedded.h"
#include "core/files.h"
#include "core/text.h"
#include "install/icon.h"
#include "platform/atomic_file.h"
#include "platform/file_stream.h"
#include "platform/os.h"
#include "platform/spawn.h"

namespace q472 {

namespace fs = std::filesystem;

namespace {

// Returns the icon's path when it was written; the install goes on without one otherwise.
std::optional<fs::path> write_icon(const fs::path& data) {
  auto png = embedded_file(kLogoImage);
  if (!png) return std::nullopt;
  auto ico = icon_from_png(*png);
  if (!ico) return std::nullopt;
  fs::path path = data / kIconName;
  // A non-zero error_code means the write failed; the install then has no icon path and falls back
  // to the executable.
  if (write_file_atomic(path, *ico)) return std::nullopt;
  return path;
}


// Copies byte by byte so that a failure keeps the system's own reason (a full disk
// is "No space left on device", not a generic input/output error). The copy keeps the
// running executable's permissions.
std::error_code copy_executable(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  const auto perms = fs::status(from, ec).permissions();
  if (ec) return ec;
  // errno is cleared before each C I/O call so the value read afterwards belongs to that call
  // alone.
  errno = 0;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(open_file_for_reading(from), &std::fclose);
  if (!in) return errno_code(errno);
  return write_file_atomic(
      to,
      [&](std::FILE* out) -> std::error_code {
        std::vector<char> buf(1 << 20);
        for (;;) {
          errno = 0;
          const std::size_t n = std::fread(buf.data(), 1, buf.size(), in.get());
          // fread returns 0 both at end of file and on failure; ferror tells them apart, and only
          // end of file ends the copy with success.
          if (n == 0) return std::ferror(in.get()) ? errno_code(errno) : std::error_code();
          errno = 0;
          if (std::fwrite(buf.data(), 1, n, out) != n) return errno_code(errno);
        }
      },
      perms);
}

}  // namespace

std::string exit_code_text(std::uint32_t code) {
  // 0xC0000005 gives "exit code: 0xc0000005", while 1 gives "exit code: 1".
  if (code & 0x80000000u) return fmt::format("exit code: {:#x}", code);
  return fmt::format("exit code: {}", code);
}

tl::expected<void, std::string> run_hidden(const std::string& program, const std::vector<std::string>& args) {
  ProcessSpec spec{program, args, std::nullopt, {}, kCreateNoWindow};
  // The programs are named bare ("powershell", "reg"), so they must be found through the search
  // path.
  spec.search_path = true;
  auto code = run_and_wait(spec);
  if (!code) return tl::unexpected(code.error());
  if (*code != 0) return tl::unexpected(fmt::format("{} failed ({})", program, exit_code_text(*code)));
  return {};
}

std::string ps_quote(const fs::path& path) {
  const std::string text = path_text(path);
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A doubled apostrophe is PowerShell's escape inside single quotes: C:\it's becomes C:\it''s.
    if (c == '\'') {
      out += "''";
      continue;
    }
    // U+2018 to U+201B are E2 80 98..9B; PowerShell ends a single-quoted string
    // at each of them just as at the apostrophe.
    if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) == 0x80 && static_cast<unsigned char>(text[i + 2]) >= 0x98 &&
        static_cast<unsigned char>(text[i + 2]) <= 0x9B) {
      // The whole three-byte character is doubled, and i skips its two continuation bytes.
      const std::string quote = text.substr(i, 3);
      out += quote;
      out += quote;
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

std::vector<fs::path> shortcut_paths(const std::string& name) {
  std::vector<fs::path> out;
  const fs::path file = utf8_path(fmt::format("{}.lnk", name));
  if (auto appdata = env_var("APPDATA"))
    out.push_back(utf8_path(*appdata) / "Microsoft" / "Windows" / "Start Menu" / "Programs" / file);
  if (auto profile = env_var("USERPROFILE")) out.push_back(utf8_path(*profile) / "Desktop" / file);
  return out;
}

std::string shortcut_script(const fs::path& shortcut, const fs::path& target, const fs::path& icon) {
  // The shortcut's working folder is the executable's own; a bare file name gives an empty folder.
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path();
  return fmt::format(
      "$s=(New-Object -ComObject WScript.Shell).CreateShortcut('{}');$s.TargetPath='{}';"
      "$s.WorkingDirectory='{}';$s.IconLocation='{},0';$s.Save()",
      ps_quote(shortcut), ps_quote(target), ps_quote(folder), ps_quote(icon));
}

tl::expected<fs::path, std::string> install_launcher(const fs::path& dir, const std::string& name) {
  const fs::path data = data_dir(dir);
  std::error_code ec;
  fs::create_directories(data, ec);
  if (ec) return tl::unexpected(fmt::format("the folder: {}", ec.message()));

  // A missing icon never stops the install.
  const std::optional<fs::path> icon = write_icon(data);

  const auto& own = own_exe_path();
  if (!own) return tl::unexpected(std::string("the launcher's own path is not known to the system"));

  const fs::path target = dir / kInstalledExeName;
  // When the launcher already runs as the installed copy, copying onto itself is skipped.
  if (*own != target) {
    if (auto copy_ec = copy_executable(*own, target))
      return tl::unexpected(fmt::format("copying the launcher: {}", copy_ec.message()));
  }

  // Without an icon file, the shortcuts and the uninstall entry take their icon from the
  // executable.
  const fs::path& icon_path = icon ? *icon : target;
  // One powershell run per shortcut; a failure stops the install with the earlier shortcuts left
  // in place.
  for (const auto& shortcut : shortcut_paths(name)) {
    auto ran = run_hidden("powershell", {"-NoProfile", "-NonInteractive", "-Command",
                                         shortcut_script(shortcut, target, icon_path)});
    if (!ran) return tl::unexpected(ran.error());
  }

  // The path is quoted because kInstalledExeName holds a space.
  const std::string uninstall = fmt::format("\"{}\" --uninstall", path_text(target));
  const std::array<std::array<std::string, 3>, 7> values{{
      {"DisplayName", "REG_SZ", name},
      {"DisplayIcon", "REG_SZ", path_text(icon_path)},
      {"Publisher", "REG_SZ", kPublisher},
      {"InstallLocation", "REG_SZ", path_text(dir)},
      {"UninstallString", "REG_SZ", uninstall},
      {"NoModify", "REG_DWORD", "1"},
      {"NoRepair", "REG_DWORD", "1"},
  }};
  for (const auto& [value, type, content] : values) {
    // /f overwrites an existing value without asking, so a repeated install replaces the entry.
    auto ran = run_hidden("reg", {"add", kUninstallKey, "/v", value, "/t", type, "/d", content, "/f"});
    if (!ran) return tl::unexpected(ran.error());
  }

  // The marker goes last: it tells later runs that the install is complete, so an
  // install cut short before it is made again.
  if (auto marker_ec = write_file_atomic(data / kMarkerName, kMarkerText))
    return tl::unexpected(marker_ec.message());
  return target;
}

}  // namespace q472
