#pragma once
// The calls of a `strace -f` log, one a line: a call that strace split around another
// thread's ("... <unfinished ...>", later "<... name resumed> ...") is joined back, at
// the place where it ended.
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

inline std::vector<std::string> strace_calls(const std::string& log) {
  std::vector<std::string> calls;
  std::map<std::string, std::string> unfinished;  // by thread: the call's first half
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    const std::string thread = line.substr(0, line.find(' '));
    if (line.find("<unfinished ...>") != std::string::npos) {
      unfinished[thread] = line;
      continue;
    }
    if (line.find(" resumed>") != std::string::npos) {
      line = unfinished[thread] + line;  // the call's name and arguments, then its end
      unfinished.erase(thread);
    }
    calls.push_back(std::move(line));
  }
  return calls;
}

}  // namespace testing_support
