#pragma once
// Changes of this process's environment and command line that last as long as a guard:
// a test that sets PATH, HOME or --crash-url= puts them back when it ends, so the tests
// of one program pass together in one process as they do one per process.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// Sets or unsets (nullopt) variables; the destructor gives each its value from before
// the first change this guard made to it.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& changes) { set(changes); }
  ScopedEnv(const std::string& name, const std::optional<std::string>& value) { set(name, value); }
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void set(const std::string& name, const std::optional<std::string>& value);
  void set(const std::map<std::string, std::optional<std::string>>& changes);

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// The process's command line (process_args) replaced for as long as the guard lives.
class ScopedArgs {
 public:
  explicit ScopedArgs(std::vector<std::string> args);
  ~ScopedArgs();
  ScopedArgs(const ScopedArgs&) = delete;
  ScopedArgs& operator=(const ScopedArgs&) = delete;

 private:
  std::vector<std::string> saved_;
};

}  // namespace testing_support
