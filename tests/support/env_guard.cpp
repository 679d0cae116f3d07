/*
 * Keeps changes to environment variables and to the process command line only for a guard's
 * lifetime: each set records the variable's earlier value, or its absence, before writing. The
 * destructor writes those records back.
 */
#include "support/env_guard.h"

#include <cstdlib>

#include "platform/os.h"

using namespace q472;

namespace testing_support {

namespace {
std::optional<std::string> current(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? std::optional<std::string>(v) : std::nullopt;
}

void put(const std::string& name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}
}  // namespace

void ScopedEnv::set(const std::string& name, const std::optional<std::string>& value) {
  // try_emplace saves only the first value seen, so a name set twice is still restored to what it
  // held before this guard touched it.
  saved_.try_emplace(name, current(name));
  put(name, value);
}

void ScopedEnv::set(const std::map<std::string, std::optional<std::string>>& changes) {
  for (const auto& [name, value] : changes) set(name, value);
}

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) put(name, value);
}

// saved_ is filled before the body replaces the arguments, so it holds the earlier command line.
ScopedArgs::ScopedArgs(std::vector<std::string> args) : saved_(process_args()) { set_process_args(std::move(args)); }

ScopedArgs::~ScopedArgs() { set_process_args(std::move(saved_)); }

}  // namespace testing_support
