// The system's fonts on Windows: the fonts folder's files that cover the world's
// scripts, in the order a player's system would reach for them. The caller checks
// which letters each one has.
#ifdef _WIN32
#include <windows.h>

#include <system_error>

#include "platform/system_fonts.h"

namespace q472 {

namespace fs = std::filesystem;

namespace {
fs::path fonts_folder() {
  wchar_t buffer[MAX_PATH];
  const UINT n = GetWindowsDirectoryW(buffer, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return fs::path(L"C:\\Windows\\Fonts");
  return fs::path(std::wstring(buffer, n)) / L"Fonts";
}
}  // namespace

std::vector<SystemFont> fonts_for_characters(const std::vector<char32_t>& characters) {
  std::vector<SystemFont> out;
  if (characters.empty()) return out;
  // Latin, Greek and Cyrillic first; then Chinese, Japanese, Korean; then the rest.
  const wchar_t* names[] = {L"segoeui.ttf", L"arial.ttf",    L"msyh.ttc",     L"msyh.ttf",    L"simsun.ttc",
                            L"YuGothR.ttc", L"meiryo.ttc",   L"msgothic.ttc", L"malgun.ttf",  L"gulim.ttc",
                            L"Nirmala.ttf", L"seguisym.ttf", L"seguiemj.ttf", L"tahoma.ttf",  L"micross.ttf"};
  const fs::path folder = fonts_folder();
  for (const wchar_t* name : names) {
    std::error_code ec;
    const fs::path file = folder / name;
    if (fs::is_regular_file(file, ec)) out.push_back({file, 0});
  }
  return out;
}

}  // namespace q472
#endif
