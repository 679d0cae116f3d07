// Process start on Windows: CreateProcessW with each argument quoted for the
// usual command-line parser, and the raw argument appended exactly as given.
#ifdef _WIN32
#include <windows.h>

#include <string>

#include "platform/command_line.h"
#include "platform/spawn.h"
#include "platform/windows/error_text_windows.h"

namespace q472 {

namespace {

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

tl::expected<PROCESS_INFORMATION, std::string> start(const ProcessSpec& spec) {
  const std::wstring program = program_path(spec).wstring();
  // A file name holds no quote, so the program needs only the surrounding pair.
  std::wstring line = L"\"" + program + L"\"" + widen(windows_arguments(spec.args, spec.raw ? &*spec.raw : nullptr));
  const std::wstring cwd = spec.cwd.wstring();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // Without an application name the system finds the program on PATH and adds ".exe".
  if (!CreateProcessW(spec.search_path ? nullptr : program.c_str(), line.data(), nullptr, nullptr, TRUE,
                      spec.creation_flags, nullptr,
                      cwd.empty() ? nullptr : cwd.c_str(), &si, &pi))
    return tl::unexpected(last_error_text(GetLastError()));
  return pi;
}

}  // namespace

void make_runnable(const std::filesystem::path&) {}

tl::expected<void, std::string> spawn_detached(const ProcessSpec& spec) {
  auto pi = start(spec);
  if (!pi) return tl::unexpected(pi.error());
  CloseHandle(pi->hThread);
  CloseHandle(pi->hProcess);
  return {};
}

tl::expected<std::uint32_t, std::string> run_and_wait(const ProcessSpec& spec) {
  auto pi = start(spec);
  if (!pi) return tl::unexpected(pi.error());
  CloseHandle(pi->hThread);
  WaitForSingleObject(pi->hProcess, INFINITE);
  DWORD code = 0;
  const BOOL ok = GetExitCodeProcess(pi->hProcess, &code);
  const DWORD err = GetLastError();
  CloseHandle(pi->hProcess);
  if (!ok) return tl::unexpected(last_error_text(err));
  return static_cast<std::uint32_t>(code);
}

tl::expected<std::uint32_t, std::string> run_and_wait(const std::filesystem::path& program, const std::vector<std::string>& args,
                                            const std::filesystem::path& cwd, std::uint32_t creation_flags,
                                            std::optional<std::string> raw) {
  return run_and_wait(ProcessSpec{program, args, std::move(raw), cwd, creation_flags});
}

}  // namespace q472
#endif
