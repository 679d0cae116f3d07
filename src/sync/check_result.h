#pragma once
// The outcome of the start-up check that the main screen waits for.
#include <string>
#include <variant>

#include "records/records.h"

namespace q472 {

struct CheckPending {
  bool operator==(const CheckPending&) const = default;
};
struct CheckFailed {
  std::string text;
  // The host answered with a list that is not taken (older than the installed build):
  // not a failure to reach it, and the installed build plays on.
  bool list_refused = false;
  bool operator==(const CheckFailed&) const = default;
};
struct CheckReady {
  Manifest manifest;
  bool operator==(const CheckReady&) const = default;
};

// Pending: no answer yet. Failed: the check's error text. Ready: a verified download list.
using CheckResult = std::variant<CheckPending, CheckFailed, CheckReady>;

}  // namespace q472
