// Windows implementation of platform/run_hidden.h. Built for the real target only;
// CI checks that it compiles with mingw-w64.
#ifdef _WIN32
#include <windows.h>

#include <string>

#include "platform/run_hidden.h"

namespace {

// UTF-8 to UTF-16 in two calls, the first measuring and the second filling; an empty string
// returns early without calling the system.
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

// One argument as the C runtime's parser reads it back: quotes only when needed,
// backslashes doubled only where they precede a quote or the closing quote.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  // An argument with no space, tab, newline, vertical tab or quote goes in bare; an empty one
  // falls through and becomes a pair of quotes, so it still counts as one argument.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Backslashes before a quote are doubled, and one more escapes the quote itself: say "hi"
      // becomes "say \"hi\"".
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

std::string system_message(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  // n counts characters without the ending null; the buffer the system allocated must go back
  // through LocalFree.
  std::wstring text = n && buf ? std::wstring(buf, n) : std::wstring();
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  if (text.empty()) return "system error " + std::to_string(code);
  return narrow(text);
}

}  // namespace

tl::expected<std::uint32_t, std::string> run_and_wait_hidden(const std::string& program,
                                                             const std::vector<std::string>& args) {
  std::wstring line;
  append_quoted(line, widen(program));
  for (const auto& a : args) {
    line += L' ';
    append_quoted(line, widen(a));
  }

  STARTUPINFOW si{};
  si.cb = sizeof si;
  // The child writes to this process's own standard handles; inheriting handles, the TRUE below,
  // is what lets it use them.
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  // No application name: the system finds the program on PATH and adds ".exe".
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                      &pi))
    return tl::unexpected(system_message(GetLastError()));
  // The thread handle is not needed, so it is closed at once.
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  BOOL got = GetExitCodeProcess(pi.hProcess, &code);
  // The error is taken before CloseHandle, which could replace it.
  DWORD err = GetLastError();
  CloseHandle(pi.hProcess);
  if (!got) return tl::unexpected(system_message(err));
  return static_cast<std::uint32_t>(code);
}
#endif
