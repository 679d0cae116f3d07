// Windows form of platform/wait_child.h: CreateProcessW, WaitForSingleObject and
// GetExitCodeProcess. Built for the real target only; CI checks that it compiles.
#ifdef _WIN32
#include <windows.h>

#include <string>

#include "platform/wait_child.h"

namespace {

// UTF-8 to UTF-16: the first call measures and the second fills; an empty string returns without
// calling the system.
std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// One argument quoted so that the C runtime's parser gives it back unchanged:
// backslashes count only before a quote, where they are doubled.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  // An empty argument skips this and is written as "", so it is not lost.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    // Counts a run of backslashes; what they become depends on the character after them.
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      // Before a quote each backslash is doubled and one more escapes the quote: a b\"c becomes "a
      // b\\\"c".
      line.append(backslashes * 2 + 1, L'\\');
      line += L'"';
    } else {
      line.append(backslashes, L'\\');
      line += arg[i];
    }
  }
  line += L'"';
}

std::string system_error_text(DWORD code) {
  LPWSTR buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  std::wstring text = n && buf ? std::wstring(buf, n) : std::wstring();
  if (buf) LocalFree(buf);
  // Trailing line breaks, spaces and the message's closing full stop are cut.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.'))
    text.pop_back();
  if (text.empty()) return "error " + std::to_string(code);
  return narrow(text);
}

}  // namespace

tl::expected<std::uint32_t, std::string> run_and_wait(const std::filesystem::path& program,
                                                      const std::vector<std::string>& args,
                                                      const std::filesystem::path& cwd) {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::absolute(program, ec);
  // If making the path absolute fails, the path is used as given; the same path is both the file
  // run and the child's first argument.
  if (ec) exe = program;
  const std::wstring app = exe.wstring();

  std::wstring line;
  append_quoted(line, app);
  for (const auto& a : args) {
    line += L' ';
    append_quoted(line, widen(a));
  }

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  const std::wstring dir = cwd.wstring();
  // With an application name the system runs exactly that file, with no PATH search; an empty cwd
  // lets the child start in this process's current folder.
  if (!CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      dir.empty() ? nullptr : dir.c_str(), &si, &pi))
    return tl::unexpected(system_error_text(GetLastError()));
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  const BOOL got = GetExitCodeProcess(pi.hProcess, &code);
  // The error is read only on failure, and before CloseHandle, which could change it.
  const DWORD err = got ? 0 : GetLastError();
  CloseHandle(pi.hProcess);
  if (!got) return tl::unexpected(system_error_text(err));
  return static_cast<std::uint32_t>(code);
}
#endif
