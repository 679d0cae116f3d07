#pragma once
// Building a Windows command line: each argument quoted so that the usual parser
// (CommandLineToArgvW, the C runtime) gives it back unchanged. Works on UTF-8 text:
// the characters that matter are ASCII. Any thread.
#include <string>
#include <string_view>
#include <vector>

namespace q472 {

inline void append_quoted_arg(std::string& line, std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    line += arg;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes double only before a quote; the quote itself is escaped.
    if (c == '"') {
      line.append(backslashes * 2 + 1, '\\');
    } else {
      line.append(backslashes, '\\');
    }
    backslashes = 0;
    line += c;
  }
  // Before the closing quote every backslash doubles.
  line.append(backslashes * 2, '\\');
  line += '"';
}

// What follows the program on the command line: each argument quoted and after a
// space, then `raw` exactly as given.
inline std::string windows_arguments(const std::vector<std::string>& args, const std::string* raw) {
  std::string line;
  for (const auto& a : args) {
    line += ' ';
    append_quoted_arg(line, a);
  }
  if (raw) {
    line += ' ';
    line += *raw;
  }
  return line;
}

}  // namespace q472
