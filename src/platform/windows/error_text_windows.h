/*
 * Turns a Windows error code into the system's message in UTF-8. FormatMessageW gives UTF-16 text,
 * narrow converts it, and trailing line breaks and spaces are cut.
 */
#pragma once
// The system's own text for a Windows error code, in UTF-8.
#include <windows.h>

#include <string>

namespace q472 {

inline std::string narrow(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  // Since the input is null-terminated, `n` counts the terminator, so 1 means empty text and 0
  // means failure. Writing `n` bytes fills the string's own terminator slot.
  if (n <= 1) return {};
  std::string out(static_cast<size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}

inline std::string last_error_text(DWORD err) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, err, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  std::string text = n && buf ? narrow(buf) : "error " + std::to_string(err);
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace q472
