// Windows implementation of platform/os.h. Built for the real target only; CI
// checks that it compiles with mingw-w64.
#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

#include "core/text.h"
#include "platform/os.h"

namespace q472 {

namespace {
std::vector<std::string>& args_cell() {
  static std::vector<std::string> args;
  return args;
}

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(const wchar_t* w, int len) {
  if (len == 0) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w, len, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, len, out.data(), n, nullptr, nullptr);
  return out;
}

bool valid_utf16(const wchar_t* w, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    wchar_t c = w[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= len || w[i + 1] < 0xDC00 || w[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}
}  // namespace

void set_process_args(std::vector<std::string> args) {
  for (auto& a : args) a = lossy_utf8(a);
  args_cell() = std::move(args);
}

std::vector<std::string> main_args(int, char**) {
  // The narrow argv of a Windows program is in the ANSI code page: read the
  // wide command line instead.
  int n = 0;
  LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> out;
  if (!wargv) return out;
  for (int i = 0; i < n; ++i) out.push_back(narrow(wargv[i], static_cast<int>(wcslen(wargv[i]))));
  LocalFree(wargv);
  return out;
}

const std::vector<std::string>& process_args() { return args_cell(); }

std::optional<std::string> env_var(const char* name) {
  std::wstring wname(name, name + strlen(name));
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring buf(n, L'\0');
  DWORD got = GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
  buf.resize(got);
  if (!valid_utf16(buf.data(), buf.size())) return std::nullopt;
  return narrow(buf.data(), static_cast<int>(buf.size()));
}

std::optional<std::filesystem::path> query_exe_path() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::nullopt;
    if (n < buf.size()) {
      buf.resize(n);
      return std::filesystem::path(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

unsigned long current_process_id() { return GetCurrentProcessId(); }

bool file_names_ignore_case() { return true; }

void set_console_binary() {
  // Without a console the streams may be closed; _setmode then fails and nothing changes.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace q472
#endif
